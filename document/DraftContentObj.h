#pragma once

// The document of one task: the video's profile, the timeline model over the
// task's tractor with its removal filters, the text detector, the preview
// consumer, the analysis settings and the task's own values, which travel as
// properties of the timeline's metadata producer inside the task MLT XML.

#include "document/TaskBasis.h"
#include "engines/TaskServices.h"
#include "engines/TaskWeight.h"
#include "filters/catalogue/Callback_Position_time.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mlt++/Mlt.h>
#include <mutex>
#include <string>
#include <vector>

class MultitrackModel;
class PPOCR_onnx_strategy;

class DraftContentObj : public QObject, public TaskBasis
{
    Q_OBJECT

public:
    explicit DraftContentObj(QObject* parent = nullptr);
    ~DraftContentObj() override;
    // Hands a task made on a worker thread (without parent) to `thread`,
    // with the objects it holds. Called on the thread the task lives in.
    void moveWholeToThread(QThread* thread);

    // Program start-up: MLT with the program's services, then the filter catalogue.
    static void initMlt();

    // --- Task record and import
    void initMultitrackModel();
    // 0 when the file is a usable video (probeMedia) that "avformat" opens,
    // else -1; *reason (optional) says why a file is refused.
    static int isLoadOK(std::string path, std::string* reason = nullptr);
    // Imports the video: 0, or -1 for a file probeMedia or MLT refuses (the
    // task then has no clip, its reason in outInfo and state 5).
    int setUrl(std::string path);
    int setProfile_from_producer(Mlt::Producer& producer);
    void setNameFromPath(QString path);
    void setThumbnail();
    QImage* getThumbnail() override;
    std::string getShowInfo() override;
    std::string getDurationInfo();
    // Both make the task wait for the batch again: the first to export it
    // again, the second to analyse and export it again.
    void setResetState();
    void setResetObj() override;
    void openEdit() override;
    bool isSeekable();

    // --- Task metadata and task MLT XML
    int saveMetadata();
    int loadMetadata();
    QString saveXML(Mlt::Service* service = nullptr);
    bool saveXML(const QString& path);
    // 0 on success; 1 when the text gives no timeline (the document is left as it was).
    int openXMLfromStr(const QString& xml);
    void openXML(const QString& path);
    int XmlToObj();
    int ObjToXml();
    int setXmlToMultitrackModel();
    // Developer fallback: opens developerXmlPath().
    void textXML();
    static QString developerXmlPath();

    // --- What a task and a project hold, counted as the project reader
    // counts it (engines/TaskServices bounds a task).
    // What the task's text holds.
    TaskCounts counts();
    // Why an edit that adds at most `added` to the task is refused, in the
    // user's words ("任务的…，工程保存后将无法再打开"); empty when the save
    // writes the task and the project opens it again, weighed as the save
    // and the reader weigh it: every bound of a task and, alone in its
    // project, what its tasks may take once opened (drawing its texts too).
    QString editRefusal(const TaskCounts& added = {});
    // A value an edit writes into one of the task's services (a filter) or
    // sets of properties, as it would be set.
    struct ValueChange
    {
        Mlt::Properties target;
        QByteArray name;
        QByteArray value;
    };
    // The same for an edit that writes `changes`: weighed on the text a save
    // would write after them, before any of them is made.
    QString changeRefusal(const std::vector<ValueChange>& changes);

    // --- Project file and project folders
    // The task of one text of a project file (one that cannot be opened is
    // kept unopened, with its reason), without picture until one is given it.
    // `refusal`: why the text is not opened (ProjectFile::projectBoundsRefusals); it is then kept as read.
    static DraftContentObj* readProjectTask(const QString& text, const QString& path,
                                            const QString& refusal = QString());
    void Project_setProject_out_filePATH(QString path);
    // Records the project file in the task and moves the AI patch folders of
    // its regions that lie outside that project's patch root (made before
    // the project had a file) into it, so that reopening the project finds
    // them; those of the project the task was in are copied, and that
    // project keeps them. Never while a job of the task runs. Returns how
    // many moved or were copied.
    int Project_adoptPatchFolders(const QString& projectFile);
    QString Project_getProjectSubPath(const QString& sub, bool create);
    // Where the AI patches of each region of a task read from projectFile
    // are: the stored folder while it lies in that project or the task's own
    // folder of the same uuid under the project's patch root (a moved, renamed
    // or copied project), else a stored folder elsewhere (copied into the
    // project when it can be). A region whose patches are not all there
    // becomes pending again. No stored folder is forgotten.
    void resolvePatchFolders(const QString& projectFile);
    // Marks pending every AI region some of whose frames lack a readable
    // patch; returns how many.
    int markRegionsMissingPatches();
    // Why the timeline cannot be exported: an AI region of the export range
    // with a frame whose patch is not there. Empty when every one is.
    // Regions in `besides` (being inpainted meanwhile) are not looked at.
    QString missingPatchesProblem(const std::vector<mlt_filter>& besides = {});

    // --- Tasks whose media are gone or refused, and texts that cannot be read
    // A task read from a project whose media could not be opened keeps its
    // task XML as it was: it shows in the list in the error state, is saved
    // with that text, and opens once relinkMedia points it at the file. A
    // text refused for another reason (a file its services name is gone, no
    // timeline, not a task) is kept the same way, with no medium to relink.
    bool isUnopened() const { return !keptXml.isEmpty(); }
    // The files the task reads: its videos and sound files, pictures and
    // luma maps (of the kept text while it is unopened). GUI thread.
    QStringList mediaFiles();
    bool waitsForMedia() const { return isUnopened() && !keptMedium.isEmpty(); }
    QString missingMedium() const { return keptMedium; }
    // Why a kept text could not be read (with no medium to relink).
    QString unreadReason() const { return keptReason; }
    // Replaces the missing medium by `file` in the kept XML and opens it:
    // 0 when the task now has its timeline; -1 with *reason otherwise (the
    // task may then wait for another of its media).
    int relinkMedia(const QString& file, QString* reason);
    QString Project_getAIpatchingRoot_PATH();
    QString Project_getAIpatching_PATH(Mlt::Filter* filter);
    // Why Project_getAIpatching_PATH found no folder for `filter`, in the
    // user's words, naming the path that stood in the way.
    QString Project_patchFolderProblem(Mlt::Filter* filter);

    // --- Preview consumer and playback
    // A task has no preview consumer (no audio device, no thread) until an
    // editor shows it. The editor calls showPreview() when it shows the task
    // and releasePreview() when it stops showing it. One preview exists in the
    // process at a time: showing a task releases the preview of the task shown
    // before, so that only one consumer ever holds the audio device.
    // showPreview: 0, or -1 without a timeline; a preview already made stays.
    int showPreview();
    void releasePreview();
    bool hasPreview() const;
    // (Re)makes and starts the preview consumer, as showPreview does.
    int setConsumer();
    // The timeline's picture at position as a deep RGBA copy, read on the
    // calling thread (no consumer); width x height 0 x 0 gives the frame's own
    // size. Null when there is no picture. The timeline keeps its position.
    QImage readTimelineImage(int position, int width = 0, int height = 0);

    // Holds the preview still while the calling thread reads the task's
    // timeline (a timeline serves one frame reader at a time); the preview
    // resumes when the last hold ends and the timeline goes back to where it
    // was. Any thread.
    class PreviewHold
    {
    public:
        explicit PreviewHold(DraftContentObj& task);
        ~PreviewHold();
        PreviewHold(const PreviewHold&) = delete;
        PreviewHold& operator=(const PreviewHold&) = delete;

    private:
        DraftContentObj& m_task;
        Mlt::Tractor* m_timeline = nullptr;
        int m_position = 0;
    };
    // MLT listener of "consumer-frame-show"; runs on the consumer's thread.
    static void on_frame_show(mlt_consumer consumer, void* document, mlt_event_data data);
    void requestShowFrame();
    void showFrame();
    void play(double speed);
    void pause();
    // Stops the preview consumer (a running one first shows a still frame; see
    // the .cpp). The timeline keeps its speed and position.
    void stopPreview();
    void stop();
    void close();
    double get_speed();
    void fastForward(bool force);
    void rewind(bool force);
    int gerPosition();
    // The frame the user put the playhead at, the one every edit "at the
    // playhead" acts on: where a still timeline stands (it may not have been
    // shown yet), or the frame on show while it moves. GUI thread.
    int playhead();
    void seek(int position);
    void previousFrame();
    void NextFrame();

    // --- Text regions to removal filters (DraftContentObj_regions.cpp)
    // A region in centre form (centre x, centre y, half width, half height) or
    // top-left form (x, y, width, height), as fractions of the bounding
    // rectangle b, and back; nothing is clamped.
    static QRectF getRect_from_boundingRect(QRectF b, double cx, double cy, double hw, double hh);
    static void getbl_from_boundingRect(QRectF b, QRectF r, double* cx, double* cy, double* hw, double* hh);
    static QRectF getRect_from_boundingRect_top(QRectF b, double x, double y, double w, double h);
    static void getbl_from_boundingRect_top(QRectF b, QRectF r, double* x, double* y, double* w, double* h);
    // The analysis range; the in-frame never passes the out-frame.
    void setAnalyseInTime(int in);
    void setAnalyseOutTime(int out);
    int getAnalyseInTime();
    // The out-frame, or the timeline's duration while it is -1.
    int getAnalyseOutTime();
    double getAnalyseInTime_bl();
    double getAnalyseOutTime_bl();
    // The export range; -1, -1 when there is none.
    void set_OutRegionInOut(int in, int out);
    void get_OutRegionInOut(int& in, int& out);
    static void get_OutRegionInOut(int& in, int& out, Mlt::Properties& bag);
    // The private bag of a metadata producer, or a new empty one; the caller deletes it.
    static Mlt::Properties* getFenras_Properties_root(Mlt::Producer* metadataProducer);
    // A default removal filter over in..out, not attached; the caller owns it.
    Mlt::Filter* create_Filter(int in, int out);
    // One rectangle, in frame coordinates, covering all text inside the crop
    // rectangle, grown: 0; -1 when no text was found (outputs untouched).
    int getOCRRect_Main(QImage* frame, QList<QString>* texts, QList<QRect>* rects);
    // Where getOCRRect_Main looks in a frame of width x height: the crop
    // rectangle in whole pixels (null without one), and its corner before
    // rounding in *corner.
    QRect analysisArea(int width, int height, QPointF* corner) const;
    // getOCRRect_Main's answer for the boxes found in the copy of that area
    // of a frame of `frame` size: the union of those that can be lines of
    // captions, moved back into the frame and grown; empty without any.
    static QList<QRect> textRegion(const QList<QRect>& boxes, QPointF corner, QSize frame);
    // One removal filter over in..out (inclusive) on the first of rects,
    // measured on a width x height frame, attached to the clip track; -1, and
    // no filter, without a rectangle. _v2 takes the analysis preset's values.
    // GUI thread.
    int create_FilterToObj(int in, int out, QList<QRect>& rects, int width, int height);
    int create_FilterToObj_v2(int in, int out, QList<QRect>& rects, int width, int height);
    // The characters of task text the analysis preset adds to each region
    // create_FilterToObj_v2 makes, at most.
    qsizetype presetTextOfRegion();
    // A region create_FilterToObj_v2 made carries a mark of what it made
    // (saved with the task); a region changed since (its frames, whether it
    // is on, a value of its form) is the user's.
    static bool isAnalysedRegion(Mlt::Filter& region);
    // What earlier analyses made over first..last (inclusive) goes; parts of
    // such regions outside that range stay, as do the user's regions. GUI thread.
    void removeAnalysedRegions(int first, int last);
    // Moves every key of the filter's form by `frames` (its keys count from
    // its in point).
    static void shiftFilterKeys(Mlt::Filter& filter, int frames);
    // A removal filter over position..position + 30 from the text of the
    // frame on show, within the video (MultitrackModel::spanWithinVideo);
    // -1 without a video.
    int add_Filter_clicked(int position);
    // Position of the playhead relative to the filter's start (equal uuids) or
    // to the start of the clip clipUuid.
    Callback_Position_time get_filter_nowTime(QUuid filterUuid, QUuid clipUuid, Mlt::Filter* filter);

    // --- Motion tracking
    // A removal filter: its "av.x"/"av.y" keys follow the object under its
    // rectangle from the playhead (or its in point) to its out point. A
    // tracker filter on a clip: fills its own "results". Synchronous; the
    // frames go to the preview. A stopped run changes no key.
    void runMotionTrackers(Mlt::Filter* filter, std::function<bool()> stop,
                           std::function<void(int, int)> progress);

    // --- Export
    enum ExportResult {
        ExportFinished = 0,
        ExportStopped = 1,  // the task's stop flag was raised
        ExportFailed = -1,  // the reason goes to *error
    };
    // Writes the task's timeline, or its export range, to `path` (see
    // VideoExporter); service is not used. Blocking; the task's progress goes
    // from 0 to 1 and its stop flag ends the export.
    int ExportVideo(const QString& path, Mlt::Service* service = nullptr, QString* error = nullptr);

    // --- Batch run and AI inpainting runs
    // The whole batch work of the task: analysis when pending, AI inpainting of
    // the pending AI regions, export under a free name in the output folder.
    // 0 when the task ended finished or cancelled, -1 when it ended in error
    // (state 5, the reason in outInfo).
    int runMain();
    // Text analysis of the analysis range through the region analysis worker,
    // with the task's stop flag; its filters exist when it returns. 0 when it
    // went through the whole range, 1 when it was stopped or ended early.
    int runAnalyse(int);
    // AI inpainting of every pending AI region (filter is not used);
    // regionDone (when set) is called with each region once it is over.
    void runAISTTN_AllLocal(Mlt::Filter* filter, std::function<bool()> stop,
                            std::function<void(int, int, const QString&)> progress,
                            std::function<void(Mlt::Filter&)> regionDone = {});
    // AI inpainting of one region, whatever its state.
    void runAISTTN_Local(Mlt::Filter* filter, std::function<bool()> stop, std::function<void(int, int)> progress);
    // A "Fenra.fullPixType" region with "pixtype" 5 whose patches are not all
    // written: "AIpatchingStatus" non-zero, or not set yet (a region the
    // analysis has just made, never rendered).
    static bool isPendingAIRegion(Mlt::Filter& filter);
    // Every frame of the region inside a timeline of `length` frames has its AI patch.
    static bool hasAllAIPatches(Mlt::Filter& region, int length);
    // Pending AI regions of the clip track still missing patches.
    int unfinishedAIRegionCount();
    // Frames of the timeline; 0 without one.
    int timelineLength();

signals:
    // The row's information line (getShowInfo) reads otherwise now; may come
    // from any thread.
    void showInfoChanged();
    // A heap Mlt::Frame; the receiver owns it.
    void onShowFrame(void* frame);
    void frameDisplayed(int position);
    // The playhead was put at `position` (a seek), before the frame is shown.
    void playheadSet(int position);
    void show_AnalyseCropRect_sig();
    void hidden_AnalyseCropRect_sig();

private:
    Mlt::Tractor* timeline() const;
    int addRegionFilter(int in, int out, const QList<QRect>& rects, int width, int height, bool withPreset);
    void connectModel();
    void requestRefresh();
    void releaseMlt();
    bool patchDirAllowed(const QString& dir) const;
    QStringList missingMedia();
    void keepUnopened(const QString& xml, const QString& medium, const QString& reason);
    bool m_thumbnailOnOpen = true;
    // Why the last AI run of all pending regions left some without patches.
    QStringList inpaintingProblems;
    QString keptXml;     // the task XML as read, while its media are missing
    QString keptMedium;  // the medium that could not be opened
    QString keptReason;  // why the text was refused
    // openXMLfromStr with the reason of a refusal (and the medium refused, if
    // that was the reason).
    int openTaskXml(const QString& xml, QString* reason, QString* media = nullptr);
    // Why the timeline has nothing to run on (no clip with frames, or a
    // medium that is gone, changed or refused by probeMedia); empty when fine.
    QString mediaProblem();
    int exportTo(const QString& path, const std::function<void(double)>& progress, QString* error);
    // ExportStopped when the stop flag is up, ExportFailed (with the reason)
    // without a timeline; ExportFinished when an export may begin.
    int exportCanBegin(QString* error) const;
    // The export of the timeline in `xml` (of `duration` frames); `gate`
    // (when set) is asked before each frame (VideoExporter::setFrameGate).
    using ExportGate = std::function<bool(int position, Mlt::Tractor& copy, const std::atomic<bool>& cancelled)>;
    int exportXml(const QString& xml, int duration, const QString& path, const std::function<void(double)>& progress,
                  QString* error, const ExportGate& gate = {});
    // The pending AI regions inpainted while the timeline is exported: each
    // frame is exported once the regions on it are done. Stopped, finished
    // or failed as exportTo; a region left without patches fails the export.
    int inpaintWhileExporting(const QString& path, QString* error);
    // Starts the preview consumer unless a reader holds it still (it then
    // starts when the last hold ends).
    void startPreviewConsumer();
    // Wakes a running consumer that rests on a paused frame while the
    // timeline plays.
    void resumePausedConsumer();

    // Guards the preview consumer's lifetime against runs on other threads
    // that hold it still while they read the timeline (PreviewHold).
    mutable std::recursive_mutex previewMutex;
    int previewHolds = 0;        // readers that hold the preview still
    bool previewResume = false;  // start the preview when the last hold ends
    // The consumer may have frames of a moving timeline in hand: set when the
    // timeline is set moving or the consumer starts on a moving one, cleared
    // when it stops.
    std::atomic<bool> previewMayQueue{false};
    void notePreviewSpeed();
    // Where the last still frame the consumer showed stands (-1: none since
    // stopPreview asked for one).
    // Where the timeline was last put (a seek, a pause), and the last frame
    // the consumer showed since then (-1: none yet).
    int restPosition = 0;
    std::atomic<int> shownSinceRest{-1};
    void restAt(int position);
    // Whether the consumer has shown a frame of the timeline's run from
    // where it was put (*shown: that frame).
    bool shownInRun(Mlt::Tractor& tractor, int* shown) const;
    std::mutex stillMutex;
    std::condition_variable stillShown;
    int stillPosition = -1;

    std::unique_ptr<Mlt::Event> frameShowListener;

public:
    int exportTotalFrames = 0;
    int grabHeight = 1920;
    int grabWidth = 1080;
    std::atomic<int> currentFrame{0};
    std::atomic<int> analyseState{0};     // 0 none, 1 pending, 3 done
    // Sets analyseState from an editor (its analysis or its choice) and
    // tells the task's row, whose information line shows it. Any thread.
    void setAnalyseState(int state);
    std::atomic<int> exportFileState{0};  // 0 none, 1 pending, 3 done
    static constexpr double currentVersion = 1.1;
    double version = currentVersion;  // written into project files
    std::unique_ptr<Mlt::FilteredConsumer> previewConsumer;
    Mlt::Consumer* exportConsumer = nullptr;
    Mlt::Profile profile;
    std::unique_ptr<MultitrackModel> model;
    std::unique_ptr<PPOCR_onnx_strategy> textDetector;
    // Centre x, centre y, half width, half height, as fractions of the frame.
    QList<double> cropRect{0.5, 0.75, 0.5, 0.25};
    std::atomic<bool> previewEnabled{false};
    QImage thumbnail;
    QTimer refreshTimer;
    int analyseSubRecModeType = 0;  // 0 fast mode, 1 every frame
    int analysefullType = 0;
    int analyseIntime = 0;
    int analyseOuttime = -1;        // -1: the end of the timeline
    QString xmlCache;
    Mlt::Properties private_fenras_Properties;
    QString projectFilePath;
};

