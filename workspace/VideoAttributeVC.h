#pragma once

// The attribute panel on the right of the editor: the filter property tree
// ("滤镜属性") and the analysis tab ("分析").
//
// The tree lists the filters of the segment last clicked on the timeline:
// per filter an enable check box with the filter's editor form under it. The
// panel gives every editor the position callback, re-renders the preview
// after its edits, follows the playhead with the forms' values, and runs the
// long jobs of one region.

#include "filters/Property_QT_UI.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>

class BasicSegmentItem;
class DraftContentObj;
class FilterConfig;
class QProgressDialog;
class QTreeWidgetItem;
class Ui_VideoAttributeVC;
class VideoAnalyseVC;
namespace Mlt {
class Filter;
}

class VideoAttributeVC : public QWidget
{
    Q_OBJECT

public:
    explicit VideoAttributeVC(QWidget* parent = nullptr);
    ~VideoAttributeVC() override;

    void setDraftContentObj(DraftContentObj* task);
    VideoAnalyseVC* analyseTab() const { return analyse; }
    Ui_VideoAttributeVC* form() const { return ui; }

    // The filters of the clicked segment (null: a click on empty timeline).
    void setModelfromFilter_clip(BasicSegmentItem* segment);
    // One filter's entry, made and wired the first time its form is shown.
    void setModelfromFilter_clip_bais(QWidget* form, Mlt::Filter* filter);
    // Refreshes the visible forms at their editors' own positions.
    void updataDataToFilterWidget(int position);

    // The region jobs.
    void runAnalyze_v2(Mlt::Filter* filter, Property_QT_UI::RunAnalyzeV2TYPE type);
    void runMotionTrackersUI(Mlt::Filter* filter);
    void runAISTTN_Local(Mlt::Filter* filter);
    void runAISTTN_AllLocal(Mlt::Filter* filter);
    void loadsKeyframesFromMotionTracking(Mlt::Filter* filter);

    // The top-level entry of a form shown in the tree, or null.
    QTreeWidgetItem* entryOf(QWidget* form) const { return entries.value(form, nullptr); }

    // Stops the running region jobs and waits for their work to end (the
    // window or the program closing); the destructor does the same.
    void stopJobs();
    int runningJobs() const { return int(jobs.size()); }
    // The progress dialog of the newest running job, or null.
    QProgressDialog* jobDialog() const;

    // Message boxes (refusals, a job that ended without its result); tests
    // replace it.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> tell;

signals:
    void frameDisplayed(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class JobKind { Tracking, AIThis, AIAll };
    struct Job;
    void startJob(JobKind kind, Mlt::Filter* filter);
    void finishJob(const std::shared_ptr<Job>& job, bool closing);
    void wireEditor(Property_QT_UI* editor);
    void showFilter(Mlt::Filter& filter, const QUuid& root, int segmentStart);
    int formWidth() const;
    // Gives each visible form's scroll area the height of its form, at most
    // what the tree shows below the entry's check box.
    void fitEntries();
    // The forms of filters no longer in the task (a region or a caption
    // deleted, replaced) go, and the jobs started from them stop.
    void dropGoneForms();
    // The jobs started from these filters stop, and what they wrote goes.
    void dropJobsOf(const QSet<QUuid>& filters);

    Ui_VideoAttributeVC* ui = nullptr;
    VideoAnalyseVC* analyse = nullptr;
    FilterConfig* catalogue = nullptr;
    // Not owned; the pointer clears itself should the task go first.
    QPointer<DraftContentObj> draft;
    // Form -> its top-level entry. A destroyed form leaves the cache at once,
    // so that a later form at the same address is never taken for it.
    QMap<QWidget*, QTreeWidgetItem*> entries;
    QList<std::shared_ptr<Job>> jobs;
};
