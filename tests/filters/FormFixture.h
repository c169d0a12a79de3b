#pragma once

// Property forms bound to real filters: a task opened on a generated clip, a
// removal filter on its clip track, the preset folder in a temporary data
// folder of the test's own.

#include "settings/VantrelSettings.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "filters/Property_QT_UI.h"
#include "filters/catalogue/FilterConfig.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>

namespace fenra::test {

// 320 x 180, 2 s over a flat colour, so an erased rectangle is easy to find.
inline FixtureVideoSpec flatVideo()
{
    FixtureVideoSpec spec;
    spec.frames = 50;
    spec.background = FixtureBackground::Flat;
    spec.flatColor = QStringLiteral("0x4070a0");
    spec.audio = false;
    return spec;
}

class FormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Presets live under the data folder: one of this test's own, set
        // without touching the environment, which MLT's threads may be reading.
        ASSERT_TRUE(dataHome.isValid());
        VantrelSettings::setAppDataForSession(dataHome.path());
        spec = video();
        const QString path = FixtureVideo::make(spec);
        ASSERT_FALSE(path.isEmpty());
        task = importTask(path);
        ASSERT_TRUE(task->model && task->model->tractor());
        // Nothing here is shown: the preview's thread would only render
        // while the test edits the filters.
        task->stopPreview();
    }

    // The clip the test works on.
    virtual FixtureVideoSpec video() const { return flatVideo(); }

    // A removal filter on the clip track over frames in .. out, with a uuid.
    std::unique_ptr<Mlt::Filter> addRegion(int in = 0, int out = 49) { return addFilter("Fenra.fullPixType", in, out); }

    // A filter of `service` on the clip track over frames in .. out, with a uuid.
    std::unique_ptr<Mlt::Filter> addFilter(const char* service, int in = 0, int out = 49)
    {
        auto filter = std::make_unique<Mlt::Filter>(task->profile, service);
        EXPECT_TRUE(filter->is_valid()) << service;
        EXPECT_GE(task->model->playlistAddFilter(task->model->rowCount() - 1, *filter), 0);
        task->model->setFilterIn_Out(filter.get(), in, out);
        task->model->ensureHasUuid(*filter);
        return filter;
    }

    // The form of the filter's editor, with a position callback answering `*at`.
    Property_QT_UI* editorOf(Mlt::Filter& filter, const int* at)
    {
        QWidget* form = FilterConfig::instance().getFiltersQWidgets(&filter, *at);
        EXPECT_NE(form, nullptr);
        Property_QT_UI* editor = FilterConfig::instance().get_Property_QT_UI_from_Properties(filter);
        EXPECT_NE(editor, nullptr);
        if (editor)
            editor->m_callbackPosition = [at](QUuid, QUuid, Mlt::Filter*) {
                return Callback_Position_time{*at, 0, *at};
            };
        return editor;
    }

    QTemporaryDir dataHome;
    FixtureVideoSpec spec;
    std::unique_ptr<DraftContentObj> task;
};

} // namespace fenra::test
