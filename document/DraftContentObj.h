#pragma once

// The document of one task: the video's profile, the timeline model over the
// task's tractor with its removal filters, the text detector, the preview
// consumer, the analysis settings and the task's own values, which travel as
// properties of the timeline's metadata producer inside the task MLT XML.

#include "document/TaskBasis.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mlt++/Mlt.h>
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

    // Program start-up: MLT with the program's services, then the filter catalogue.
    static void initMlt();

    // --- Task record and import
    void initMultitrackModel();
    // 0 when "avformat" opens the file with a picture, a length and all of its
    // media data, else -1; *reason (optional) says why a file is refused.
    static int isLoadOK(std::string path, std::string* reason = nullptr);
    int setUrl(std::string path);
    int setProfile_from_producer(Mlt::Producer& producer);
    void setNameFromPath(QString path);
    void setThumbnail();
    QImage* getThumbnail() override;
    std::string getShowInfo() override;
    std::string getDurationInfo();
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

    // --- Project file and project folders
    static int saveProject(const std::vector<TaskBasis*>& tasks, std::string path);
    // New documents, owned by the caller; empty when the file is refused. Every
    // refusal and every skipped entry adds a line to `error`.
    static std::vector<TaskBasis*> readProject(std::string path, std::string& error);
    // The same reader over the file's bytes; `path` locates the project folder.
    static std::vector<TaskBasis*> readProjectData(const QByteArray& data, const QString& path,
                                                   std::string& error);
    void Project_setProject_out_filePATH(QString path);
    QString Project_getProjectSubPath(const QString& sub, bool create);
    QString Project_getAIpatchingRoot_PATH();
    QString Project_getAIpatching_PATH(Mlt::Filter* filter);

    // --- Preview consumer and playback
    int setConsumer();
    // MLT listener of "consumer-frame-show"; runs on the consumer's thread.
    static void on_frame_show(mlt_consumer consumer, void* document, mlt_event_data data);
    void requestShowFrame();
    void showFrame();
    void play(double speed);
    void pause();
    void stop();
    void close();
    double get_speed();
    void fastForward(bool force);
    void rewind(bool force);
    int gerPosition();
    void seek(int position);
    void previousFrame();
    void NextFrame();

    // --- Motion tracking
    // A removal filter: its "av.x"/"av.y" keys follow the object under its
    // rectangle from the playhead (or its in point) to its out point. A
    // tracker filter on a clip: fills its own "results". Synchronous; the
    // frames go to the preview. A stopped run changes no key.
    void runMotionTrackers(Mlt::Filter* filter, std::function<bool()> stop,
                           std::function<void(int, int)> progress);

signals:
    // A heap Mlt::Frame; the receiver owns it.
    void onShowFrame(void* frame);
    void frameDisplayed(int position);
    void show_AnalyseCropRect_sig();
    void hidden_AnalyseCropRect_sig();

private:
    Mlt::Tractor* timeline() const;
    void connectModel();
    void requestRefresh();
    void releaseMlt();
    bool patchDirAllowed(const QString& dir) const;
    void clearForeignPatchDirs(const QStringList& roots);
    QStringList missingMedia();

    std::unique_ptr<Mlt::Event> frameShowListener;

public:
    int exportTotalFrames = 0;
    int grabHeight = 1920;
    int grabWidth = 1080;
    std::atomic<int> currentFrame{0};
    std::atomic<int> analyseState{0};     // 0 none, 1 pending, 3 done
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

// "consumer-frame-show" handler of a tracking run; `context` is the run's.
void MotionTrackers_frame_show(mlt_consumer consumer, void* context, mlt_event_data data);
