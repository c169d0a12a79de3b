// The attribute panel driven by a real segment timeline over a generated
// clip: the forms of a clicked segment with their enable boxes, edits that
// re-render, values that follow the playhead, and the panel's lifetime
// guards.

#include "document/TaskFixture.h"
#include "filters/Property_QT_UI.h"
#include "filters/ServicePresetWidget.h"
#include "filters/ServicePresets.h"
#include "filters/Widget_filter_animation.h"
#include "filters/catalogue/FilterConfig.h"
#include "settings/VantrelSettings.h"
#include "timeline/PanelFixture.h"
#include "ui_VideoAttributeVC.h"
#include "workspace/VideoAttributeVC.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTreeWidget>
#include <thread>

using namespace fenra::test;

namespace {

QTreeWidget* treeOf(VideoAttributeVC& attr)
{
    return attr.form()->treeWidget;
}

// Skips the hidden top-level entries and keeps tree order. The returned pointers still belong to
// the tree, so they are good only while their entries exist.
QList<QTreeWidgetItem*> visibleEntries(VideoAttributeVC& attr)
{
    QList<QTreeWidgetItem*> shown;
    QTreeWidget* tree = treeOf(attr);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (!tree->topLevelItem(i)->isHidden())
            shown << tree->topLevelItem(i);
    return shown;
}

// The form sits two levels down: the entry's single child row carries a scroll area in column 0,
// and the form is that area's widget. Any other shape gives null, but the entry itself must not be
// null.
QWidget* formOf(VideoAttributeVC& attr, QTreeWidgetItem* entry)
{
    if (entry->childCount() != 1)
        return nullptr;
    auto* area = qobject_cast<QScrollArea*>(treeOf(attr)->itemWidget(entry->child(0), 0));
    return area ? area->widget() : nullptr;
}

// Searches the whole form recursively by the dynamic property "identifier", which holds the
// filter's property name such as "av.x", and returns null when no spin box carries it.
QDoubleSpinBox* spinOf(QWidget* form, const QString& identifier)
{
    for (auto* spin : form->findChildren<QDoubleSpinBox*>())
        if (spin->property("identifier").toString() == identifier)
            return spin;
    return nullptr;
}

// A bound timeline with one region over frames 0..59 and a panel beside it,
// connected as the editor window connects them.
struct Editor
{
    explicit Editor(int frames = 60)
        : p(smallClip(frames))
    {
        // The last frame is inclusive, so 60 frames give a region over 0..59. It is added before
        // bind(), so no refresh() is needed here, unlike for a region added to a bound timeline.
        addRemoval(*p.task, 0, frames - 1);
        p.bind();
        attr = std::make_unique<VideoAttributeVC>();
        attr->resize(420, 600);
        attr->setDraftContentObj(p.task.get());
        // This connection is the path the tests drive: a click on a segment makes the timeline
        // emit its signal, and the panel's slot then shows that segment's form.
        QObject::connect(&p.panel, &VideoTimeVC::clicked_FilterClit_sig, attr.get(),
                         &VideoAttributeVC::setModelfromFilter_clip);
        attr->show();
    }

    // Null when the timeline has no region segment, which is why the tests check it before use.
    BasicSegmentItem* region() { return p.ofType(BasicSegmentItem::FilterSegment).value(0); }

    // Presses the real timeline at half the segment's width rather than calling the panel's slot,
    // then settles so the effects are in place when it returns.
    void click(BasicSegmentItem* segment)
    {
        QTest::mouseClick(p.viewport(), Qt::LeftButton, Qt::NoModifier, p.at(segment, 0.5));
        p.settle();
    }

    Panel p;
    // Declared after p and so destroyed before it: the panel was given a raw pointer to p's task
    // and must not outlive it.
    std::unique_ptr<VideoAttributeVC> attr;
};

// Clicks 8 pixels from the left edge, on the indicator. A QCheckBox reacts only over its indicator
// and text, so the default click at the centre could miss when the box is stretched across a wide
// tree.
void clickBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
}

} // namespace

TEST(AttributePanel, ClickedSegmentListsItsFormWithEnableBox)
{
    Editor e;
    ASSERT_NE(e.region(), nullptr);
    e.click(e.region());

    QList<QTreeWidgetItem*> shown = visibleEntries(*e.attr);
    ASSERT_EQ(shown.size(), 1);
    auto* box = qobject_cast<QCheckBox*>(treeOf(*e.attr)->itemWidget(shown[0], 0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "字幕/台标消除");
    EXPECT_TRUE(box->isChecked());
    QWidget* form = formOf(*e.attr, shown[0]);
    ASSERT_NE(form, nullptr);
    // Each form carries its editor in the dynamic property "this", the way back from a plain
    // widget to the Property_QT_UI behind it.
    Property_QT_UI* editor = form->property("this").value<Property_QT_UI*>();
    ASSERT_NE(editor, nullptr);
    // Compares the underlying mlt_filter handles, since separate Mlt::Filter wrappers around one
    // filter have different addresses.
    EXPECT_EQ(editor->m_filter->get_filter(), e.region()->filter->get_filter());
    // The product is truncated, not rounded: a tree 418 wide gives 334.4 and so a form of 334.
    EXPECT_EQ(form->width(), int(treeOf(*e.attr)->width() * 0.8));
    EXPECT_NE(spinOf(form, "av.x"), nullptr);

    // Clicking it again makes nothing new; a blank click keeps what is shown.
    const int entries = treeOf(*e.attr)->topLevelItemCount();
    e.click(e.region());
    e.attr->setModelfromFilter_clip(nullptr);
    EXPECT_EQ(treeOf(*e.attr)->topLevelItemCount(), entries);
    EXPECT_EQ(visibleEntries(*e.attr), shown);
    // entryOf is the reverse of formOf: from the form's address back to its top-level entry.
    EXPECT_EQ(e.attr->entryOf(form), shown[0]);
}

TEST(AttributePanel, EnableBoxWritesDisableAndRerenders)
{
    Editor e;
    BasicSegmentItem* region = e.region();
    ASSERT_NE(region, nullptr);
    const QRect area(40, 30, 60, 30);
    e.p.task->seek(20);
    e.click(region);

    QList<QTreeWidgetItem*> entries = visibleEntries(*e.attr);
    ASSERT_EQ(entries.size(), 1);
    auto* box = qobject_cast<QCheckBox*>(treeOf(*e.attr)->itemWidget(entries[0], 0));
    ASSERT_NE(box, nullptr);
    // The reference picture with the removal at work, taken before the box is touched; both later
    // renders of frame 20 are measured against it.
    const QImage erased = renderTask(*e.p.task, 20);

    // Every change asks the preview for the frame again (its refresh timer runs).
    QTimer& refresh = e.p.task->refreshTimer;
    // The seek and the click may have left the timer running. Only from an idle timer does
    // isActive() below prove that the box started it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refresh.isActive(); }, 120000));
    clickBox(box);
    EXPECT_FALSE(box->isChecked());
    // The property is the inverse of the box: unchecked writes 1, checked writes 0.
    EXPECT_EQ(region->filter->get_int("disable"), 1);
    EXPECT_TRUE(refresh.isActive());
    const QImage plain = renderTask(*e.p.task, 20);
    // The two limits are kept apart: switching the removal off must move the area's mean by more
    // than 3, and switching it on again must bring it within 1 of the reference.
    EXPECT_GT(meanDifference(erased, plain, area), 3.0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !refresh.isActive(); }, 120000));
    clickBox(box);
    EXPECT_EQ(region->filter->get_int("disable"), 0);
    EXPECT_TRUE(refresh.isActive());
    EXPECT_LT(meanDifference(erased, renderTask(*e.p.task, 20), area), 1.0);

    // A refresh that changes the box writes nothing back and asks for no frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refresh.isActive(); }, 120000));
    region->filter->set("disable", 1);
    // The filter was changed behind the box's back, so this call has to toggle the box itself. If
    // that toggle were handled like a user's click, the refresh timer would start.
    e.attr->updataDataToFilterWidget(20);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(region->filter->get_int("disable"), 1);
    EXPECT_FALSE(refresh.isActive());
}

TEST(AttributePanel, FormsFollowThePlayhead)
{
    Editor e;
    BasicSegmentItem* region = e.region();
    ASSERT_NE(region, nullptr);
    // Two linear keyframes. Frame 20 lies halfway between them, so the value there is 0.1 + (0.5 -
    // 0.1) * 20 / 40 = 0.3.
    region->filter->set("av.x", "0=0.1;40=0.5");
    QSignalSpy shown(e.attr.get(), &VideoAttributeVC::frameDisplayed);
    e.click(region);
    QWidget* form = formOf(*e.attr, visibleEntries(*e.attr).value(0));
    ASSERT_NE(form, nullptr);
    QDoubleSpinBox* x = spinOf(form, "av.x");
    ASSERT_NE(x, nullptr);

    // The preview consumer announces its frames from its own thread.
    for (auto [frame, value] : {std::pair{40, 0.5}, std::pair{20, 0.3}, std::pair{0, 0.1}}) {
        // Drops the announcements of earlier frames, so that entry 0 below belongs to this one.
        shown.clear();
        e.p.task->seek(frame);
        // The frame is copied with an init-capture because a lambda cannot capture a structured
        // binding before C++20. Joining the thread only ends the emit; the panel's update arrives
        // through the event loop, hence the wait that follows.
        std::thread consumer([&, frame = frame] { emit e.p.task->frameDisplayed(frame); });
        consumer.join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0; }, 120000));
        EXPECT_EQ(shown.value(0).value(0).toInt(), frame);
        EXPECT_NEAR(x->value(), value, 1e-6) << "frame " << frame;
    }
}

TEST(AttributePanel, PositionCallbackCountsFromTheSegmentItWasOpenedFrom)
{
    Editor e(130);
    // A second region over 100..129, and a region on the clip's own cut.
    addRemoval(*e.p.task, 100, 129);
    // The timeline was already bound when the second region was added, so it has to be refreshed
    // before its segments are listed.
    e.p.panel.refresh();
    e.p.settle();
    QList<BasicSegmentItem*> clips = e.p.ofType(BasicSegmentItem::ClipSegment);
    ASSERT_EQ(clips.size(), 1);
    int track = -1;
    int index = -1;
    std::unique_ptr<Mlt::ClipInfo> info = e.p.task->model->findClipByUuid(clips[0]->uuid, track, index);
    ASSERT_TRUE(info && info->cut);
    Mlt::Filter onCut(e.p.task->profile, "Fenra.fullPixType");
    ASSERT_EQ(info->cut->attach(onCut), 0);

    e.p.task->seek(120);
    QList<BasicSegmentItem*> regions = e.p.ofType(BasicSegmentItem::FilterSegment);
    ASSERT_EQ(regions.size(), 2);
    e.attr->setModelfromFilter_clip(regions[1]);
    Property_QT_UI* late = FilterConfig::instance().get_Property_QT_UI_from_Properties(*regions[1]->filter);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->get_position(), 20);
    Callback_Position_time t =
        late->m_callbackPosition(FilterConfig::getFilterUuid(*late->m_filter),
                                 FilterConfig::getFilterUuidRootClip(*late->m_filter), late->m_filter);
    // The region starts at 100 and the playhead is at 120, so the position within it is 120 - 100
    // = 20.
    EXPECT_EQ((std::array{t.position, t.start, t.nowTime}), (std::array{20, 100, 120}));

    // Moving from the region to the clip must hide the region's entry, leaving just the one for
    // the filter on the cut. That filter counts from the clip's start at frame 0, so its position
    // is the playhead's own 120.
    e.attr->setModelfromFilter_clip(clips[0]);
    ASSERT_EQ(visibleEntries(*e.attr).size(), 1);
    Property_QT_UI* cut = FilterConfig::instance().get_Property_QT_UI_from_Properties(onCut);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->get_position(), 120);

    // The editors outlive the panel; their callback then answers zeros.
    e.attr.reset();
    EXPECT_EQ(late->get_position(), 0);
    EXPECT_EQ(cut->get_position(), 0);
}

// A new form may be allocated at the address of a deleted one, so an entry found by a stale
// address would show the wrong form. The test deletes a form from outside the panel and checks
// that its address no longer leads to an entry.
TEST(AttributePanel, DestroyedFormIsNeverTakenForANewOne)
{
    Editor e;
    BasicSegmentItem* region = e.region();
    ASSERT_NE(region, nullptr);
    e.click(region);
    QTreeWidgetItem* first = visibleEntries(*e.attr).value(0);
    QPointer<QWidget> form = formOf(*e.attr, first);
    ASSERT_TRUE(form);
    // Kept apart from the QPointer, which turns null on deletion. From then on the address serves
    // as a lookup key and is never dereferenced.
    QWidget* address = form.data();
    delete form.data();
    EXPECT_EQ(e.attr->entryOf(address), nullptr);

    // The editor builds a new form; it gets an entry of its own, wired again.
    e.click(region);
    QList<QTreeWidgetItem*> shown = visibleEntries(*e.attr);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_NE(shown[0], first);
    QWidget* again = formOf(*e.attr, shown[0]);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(e.attr->entryOf(again), shown[0]);
    // A form whose filter is gone is removed by the refresh; its box stays.
    Property_QT_UI* editor = again->property("this").value<Property_QT_UI*>();
    ASSERT_NE(editor, nullptr);
    QPointer<QWidget> watched = again;
    Mlt::Filter* kept = editor->m_filter;
    Mlt::Filter none(static_cast<mlt_filter>(nullptr));
    // Makes the editor look as if its filter had gone, by pointing it at a wrapper that holds no
    // filter.
    editor->m_filter = &none;
    e.attr->updataDataToFilterWidget(0);
    // Put back at once, because `none` is a local and the editor would keep a dangling pointer
    // after this test.
    editor->m_filter = kept;
    // The form may be deleted later from the event loop, so the test waits for the QPointer to
    // clear instead of checking straight after the refresh.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 120000));
    EXPECT_NE(treeOf(*e.attr)->itemWidget(shown[0], 0), nullptr);
    EXPECT_EQ(e.attr->entryOf(again), nullptr);
}

TEST(AttributePanel, FormsFollowTheTreeWidth)
{
    Editor e;
    e.click(e.region());
    QWidget* form = formOf(*e.attr, visibleEntries(*e.attr).value(0));
    ASSERT_NE(form, nullptr);
    for (int width : {380, 620}) {
        e.attr->resize(width, 600);
        // Lets the resize and layout events reach the tree and the form before they are measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(form->width(), int(treeOf(*e.attr)->width() * 0.8)) << width;
        // The form's entry shows the whole form, or fills the tree below its box.
        QTreeWidget* tree = treeOf(*e.attr);
        const int row = tree->visualItemRect(form->parentWidget()->parentWidget() ? visibleEntries(*e.attr)[0]->child(0)
                                                                                   : nullptr).height();
        // The 40 pixels leave room for the box's own row. With a form wanting 900 and a viewport
        // of 560 the row must be at least 520; a form wanting 200 needs just 200.
        EXPECT_GE(row, std::min(form->sizeHint().height(), tree->viewport()->height() - 40)) << width;
    }
}

// Every edit of a form that puts text into a task, or changes what drawing
// its caption takes, is weighed as the project save weighs the task: made at
// the save's own bound, refused one past it with the reason (the filter and
// the task as they were), and the task made at the bound is written and
// opens again. A caption's drawing was weighed only by the save.
TEST(AttributePanel, FormEditsAreWeighedAsTheSaveWeighsTheTask)
{
    QTemporaryDir dataHome;
    // Set before any preset is saved, so the session's application data lies in a folder that goes
    // away with the test.
    VantrelSettings::setAppDataForSession(dataHome.path());
    const QString afterwards = QStringLiteral("，工程保存后将无法再打开");
    // The texts are built from the save's own constants, so they follow a change of the limits.
    // The shift by 10 turns KB into MB and the division turns milliseconds into whole seconds.
    const QString drawing = QStringLiteral("任务的打开所需（绘制文字在内）超过工程能打开的上限（约 %1 MB 内存，或 %2 "
                                           "秒处理器时间）")
                                .arg(ProjectFile::kMaxProjectMemoryKb >> 10)
                                .arg(ProjectFile::kMaxProjectOpenMs / 1000)
        + afterwards;
    const QString text = QStringLiteral("任务的文本超过 4M 个字符") + afterwards;
    const auto caption = [](int n) { return QByteArray(n, 'a'); };
    // One smooth keyframe at frame 0 with n bytes of padding after a head of 13 bytes, so n = 10
    // gives 23 bytes.
    const auto keyframe = [](int n) { return QByteArray("0~=1 2 3 4 1 ") + QByteArray(n, 'x'); };
    const auto row = [](QWidget* form, const char* identifier) {
        for (auto* widget : form->findChildren<QWidget*>())
            if (widget->property("identifier").toString() == QLatin1String(identifier))
                return widget;
        // The cast is needed because every return of the lambda must deduce the same type, and a
        // bare nullptr would not be a QWidget*.
        return static_cast<QWidget*>(nullptr);
    };
    const struct
    {
        const char* name;
        // low and high bracket the search for the largest size the save accepts; the real bound
        // must lie above low.
        int low;
        int high;
        // The task before the edit and what the edit makes, made straight
        // into the filter; the edit through the form.
        std::function<void(Mlt::Filter&, int)> before;
        std::function<void(Mlt::Filter&, int)> made;
        std::function<void(QWidget* form, int)> edit;
        // The property read back from the filter, live and after reopening; written(n) gives the
        // bytes it must then hold.
        const char* property;
        std::function<QByteArray(int)> written;
        QString message;
    } doors[] = {
        {"a caption typed, outlined", 1000, 1000000,
         [&](Mlt::Filter& f, int n) {
             f.set("outline", "1");
             // One letter short, because the edit types the last one: for a bound of 5000 the form
             // starts with 4999. All letters are equal, so it does not matter where the cursor
             // stands.
             f.set("argument", caption(n - 1).constData());
         },
         [&](Mlt::Filter& f, int n) { f.set("argument", caption(n).constData()); },
         [&](QWidget* form, int) { QTest::keyClick(qobject_cast<QPlainTextEdit*>(row(form, "argument")), Qt::Key_A); },
         "argument", caption, QStringLiteral("无法修改滤镜属性：") + drawing},
        {"a caption pasted, outlined", 1000, 1000000,
         [&](Mlt::Filter& f, int) {
             f.set("outline", "1");
             f.set("argument", "字幕");
         },
         [&](Mlt::Filter& f, int n) { f.set("argument", caption(n).constData()); },
         [&](QWidget* form, int n) {
             // Replaces the whole text as a single edit, so the caption is weighed once at its
             // full length.
             qobject_cast<QPlainTextEdit*>(row(form, "argument"))->setPlainText(QString::fromLatin1(caption(n)));
         },
         "argument", caption, QStringLiteral("无法修改滤镜属性：") + drawing},
        {"the outline of a long caption set", 1000, 1000000,
         [&](Mlt::Filter& f, int n) {
             // The long caption is already in place without an outline; the edit adds no text to
             // it and changes just what drawing it takes.
             f.set("outline", "0");
             f.set("argument", caption(n).constData());
         },
         [](Mlt::Filter& f, int) { f.set("outline", 1); },
         [&](QWidget* form, int) { qobject_cast<QSpinBox*>(row(form, "outline"))->setValue(1); },
         "outline", [](int) { return QByteArray("1"); }, QStringLiteral("无法修改滤镜属性：") + drawing},
        {"a preset outlining a long caption applied", 1000, 1000000,
         [&](Mlt::Filter& f, int n) {
             f.set("outline", "0");
             f.set("argument", caption(n).constData());
         },
         [](Mlt::Filter& f, int) { f.set("outline", "1"); },
         [&](QWidget* form, int) {
             Mlt::Properties preset;
             preset.set("outline", "1");
             const ServicePresets presets(QStringLiteral("text"));
             QString error;
             // A failing ASSERT leaves only this lambda, not the test; the checks after the edit
             // still run.
             ASSERT_TRUE(presets.save(preset, QStringLiteral("outlined"), &error)) << error.toStdString();
             auto* row = form->findChild<ServicePresetWidget*>();
             // The form was built before this preset was saved, so its list has to be read again.
             row->loadPresets();
             auto* combo = row->findChild<QComboBox*>(QStringLiteral("presetCombo"));
             const int index = combo->findText(QStringLiteral("outlined"));
             ASSERT_GE(index, 0);
             combo->setCurrentIndex(index);
             // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the
             // signal is sent by hand.
             emit combo->activated(index);
         },
         "outline", [](int) { return QByteArray("1"); }, QStringLiteral("无法应用预设：") + drawing},
        {"keyframes pasted", kMaxTaskText - 200000, kMaxTaskText,
         [](Mlt::Filter& f, int) { f.set("geometry", "0%/80%:100%x20%:100"); },
         [&](Mlt::Filter& f, int n) { f.set("geometry", keyframe(n).constData()); },
         [&](QWidget* form, int n) {
             // A form can hold several keyframe strips that all read the same clipboard, so the
             // paste goes just to the one named "geometry".
             QApplication::clipboard()->setText(QString::fromLatin1(keyframe(n)));
             for (auto* strip : form->findChildren<Widget_filter_animation*>())
                 if (strip->name == QLatin1String("geometry"))
                     strip->pasteKeyframes();
         },
         "geometry", keyframe, QStringLiteral("无法粘贴关键帧：") + text},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        Editor e;
        QStringList messages;
        // Collects the refusals, so a test can require none at the bound and exactly one past it.
        e.attr->tell = [&](QWidget*, const QString&, const QString& message) { messages << message; };
        MultitrackModel& model = *e.p.task->model;
        Mlt::Filter filter(e.p.task->profile, "text");
        filter.set("argument", "字幕");
        // Its range first: the segment is made as it is attached.
        filter.set_in_and_out(0, 59);
        model.playlistAddFilter(model.rowCount() - 1, filter);
        e.p.settle();
        // Both steps run for each size tried, because made() may set a single property and relies
        // on before() for the rest: in the outline case before() also puts the outline back to 0.
        // Sizes written straight to the filter do not pass through the form.
        const int bound = largestSaved(*e.p.task, door.low, door.high, [&](int n) {
            door.before(filter, n);
            door.made(filter, n);
        });
        ASSERT_GT(bound, door.low);
        // The editor's own removal region is a filter segment too, so the text filter's segment is
        // picked by its underlying handle.
        BasicSegmentItem* segment = nullptr;
        for (BasicSegmentItem* s : e.p.ofType(BasicSegmentItem::FilterSegment))
            if (s->filter && s->filter->get_filter() == filter.get_filter())
                segment = s;
        ASSERT_NE(segment, nullptr);
        // The search leaves the filter at whatever size it tried last. The state before the edit
        // is restored first, so that the form opened by the click shows it.
        door.before(filter, bound);
        e.click(segment);
        QList<QTreeWidgetItem*> shown = visibleEntries(*e.attr);
        ASSERT_EQ(shown.size(), 1);
        QWidget* form = formOf(*e.attr, shown[0]);
        ASSERT_NE(form, nullptr);

        // At the bound: made, saved and opened again.
        door.edit(form, bound);
        EXPECT_EQ(messages, QStringList());
        EXPECT_EQ(QByteArray(filter.get(door.property)), door.written(bound));
        {
            QTemporaryDir dir;
            QString refusal;
            // The strongest check of the bound: the task as the form left it goes through a real
            // save and open, and any refusal text explains a failure.
            const auto read = savedAndReopened({e.p.task.get()}, dir.filePath(QStringLiteral("p.fenrapro")), &refusal);
            ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
            ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
            Mlt::Playlist track = clipTrack(*read[0]);
            QByteArray back;
            for (int i = 0; i < track.filter_count(); ++i) {
                // filter(i) hands over a new wrapper that the caller must delete. Assigning its
                // text to `back` copies the bytes, so they survive the wrapper.
                std::unique_ptr<Mlt::Filter> f(track.filter(i));
                if (qstrcmp(f->get("mlt_service"), "text") == 0)
                    back = f->get(door.property);
            }
            EXPECT_EQ(back, door.written(bound));
        }

        // One past it: refused with the reason, nothing changed.
        door.before(filter, bound + 1);
        // Brings the form in line with the filter. Without it the outline's spin box would still
        // show 1 from the first edit, and setValue(1) would change nothing and signal nothing.
        e.attr->updataDataToFilterWidget(0);
        const QString before = e.p.task->saveXML();
        door.edit(form, bound + 1);
        EXPECT_EQ(messages, QStringList{door.message});
        // Compared inside EXPECT_TRUE so that a failure does not print two XML texts that may run
        // to millions of characters.
        EXPECT_TRUE(e.p.task->saveXML() == before);
    }
}
