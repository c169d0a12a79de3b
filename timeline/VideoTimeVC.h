#pragma once

// The segment timeline panel of one removal task: a tool bar over a zoomable
// view in which the task's MultitrackModel is mirrored as segment items (one
// head per track, a segment per clip and per filter), with the ruler, the
// playhead and the export range. It hosts the editing commands (context menu,
// keys, tool bar), the copy and paste of filter properties, and the shot split
// and export jobs.
//
// Structural edits of the model stop the task's preview around them, so the
// preview consumer's thread never renders a tractor that is being changed.
// The panel never calls the main window: Ctrl+S emits saveRequested().

#include "document/DraftContentObj.h"
#include "timeline/FilterPropertyClipboard.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>

class BasicSegmentItem;
class FilterConfig;
class GraphicsScene;
class GraphicsView;
class QAbstractItemModel;
class QAction;
#include <QGraphicsSceneContextMenuEvent>
class QMenu;
class QModelIndex;
class TimeLine;
class Ui_VideoTimeVC;
namespace Mlt {
class ClipInfo;
}

class VideoTimeVC : public QWidget
{
    Q_OBJECT

public:
    explicit VideoTimeVC(QWidget* parent = nullptr);
    ~VideoTimeVC() override;

    void setDraftContentObj(DraftContentObj* task);
    int obj_to_BasicSegmentItem();
    void updata_BasicSegmentItemHead_fromModel();
    void add_BasicSegmentItem_fromModel(const QModelIndex& index);
    void setBasicSegmentItem_Connect_to_this(BasicSegmentItem* segment);
    void setSelection(QList<QPoint> newSelection, int trackIndex, bool isMultitrack);
    void emitSelectedFromSelection();
    int updatClipUI(std::unique_ptr<Mlt::ClipInfo>& info);
    void selectClip(int trackIndex, int clipIndex);
    void moveIndicator_position(int position);
    void updataViewCenterOn(int reverse);

    // Commands.
    void onContextMenuRequested(QGraphicsSceneContextMenuEvent* event);
    void setOutRegionInOut(int type);
    void splitClip();
    void disable_property_f(int type);
    void deleteSelected();
    void copy_paste_property_f(int type);
    void ai_splitClip();
    void exportVideo();
    void addRemovalFilter();
    void addSubtitle();
    void addVideoTrack();
    void refresh();

    // The segment items of the scene (clips and filters), topmost first.
    QList<BasicSegmentItem*> segments() const;
    QList<BasicSegmentItem*> selectedSegments() const;

    // Seams for what a test cannot click. The defaults show the real menu,
    // file dialog, message box and property dialog.
    std::function<QAction*(QMenu* menu, const QPoint& screenPos)> runMenu;
    std::function<QString(QWidget* parent)> askExportPath;
    // Where the export dialog starts: the Downloads folder and the task's name,
    // or a free name beside it when that would be a file a task reads (or a link).
    QString suggestedExportPath() const;
    std::function<void(QWidget* parent, const QString& text)> showMessage;
    // Whether the file chosen for the export, which exists and is no file a
    // task reads, may be replaced.
    std::function<bool(QWidget* parent, const QString& path)> askReplace;
    std::function<bool(const QList<CopiedFilter>& filters, QList<PasteChoice>* choices)> choosePaste;

    // The property dialog "滤镜属性" over a payload, blocking `parent`'s
    // window; its result when accepted.
    static bool runPasteDialog(const QList<CopiedFilter>& filters, QList<PasteChoice>* choices,
                               QWidget* parent = nullptr);

    GraphicsScene* scene = nullptr;
    GraphicsView* view = nullptr;
    TimeLine* timeline = nullptr;
    DraftContentObj* task = nullptr;
    FilterConfig* catalogue = nullptr;
    QList<QPoint> selection;
    int selectionTrackIndex = -1;
    bool selectionMultitrack = false;
    QTimer selectionTimer;
    Ui_VideoTimeVC* ui = nullptr;
    QList<BasicSegmentItem*> heads;

signals:
    void clicked_FilterClit_sig(BasicSegmentItem* segment);
    void doubleClicked_FilterClit_sig(QAbstractItemModel* model);
    // Ctrl+S: the window that owns the task list saves the project.
    void saveRequested();
    void shotSplitFinished();
    // result: DraftContentObj::ExportResult; error: the reason of a failure.
    void exportFinished(int result, const QString& path, const QString& error);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onRowsInserted(const QModelIndex& parent, int first, int last);
    // The region segments made to match the task's filters after a change
    // that did not rebuild them: one segment a filter, on its frames.
    void syncFilterSegments();
    // The filter rows of every track, in model order.
    QList<QModelIndex> filterRows() const;
    void onFrameDisplayed(int position);
    void zoomIn();
    void zoomOut();
    void sendClicked(BasicSegmentItem* segment);
    void onSegmentDestroyed(QObject* object);
    BasicSegmentItem* segmentByUuid(const QUuid& uuid) const;
    int playheadFrame() const;
    // Stop the preview around a change of the tractor; nested calls count.
    void beginEdit();
    void endEdit();
    // Whether an edit (`action`, as the user names it) that adds at most
    // `added` would take the task past what a project opens: the user is
    // then told why, and the edit is not made.
    bool editRefused(const QString& action, const TaskCounts& added);
    // The same for an edit that writes `changes`.
    bool editRefused(const QString& action, const std::vector<DraftContentObj::ValueChange>& changes);

    int editDepth = 0;
    std::unique_ptr<DraftContentObj::PreviewHold> editHold;
    bool refreshing = false;
    bool syncQueued = false;
    bool jobRunning = false;
    // The segment last sent to the receivers of clicked_FilterClit_sig.
    BasicSegmentItem* sentSegment = nullptr;
    QUuid sentUuid;
};
