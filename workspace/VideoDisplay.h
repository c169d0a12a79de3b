#pragma once

// The preview of the editor window: a graphics view whose scene holds the
// video item with the frames of the task's preview consumer, a thin outline
// around the picture and the red analysis rectangle (the task's crop
// rectangle, the part of the frame the text detector reads).
//
// Frames arrive on MLT's consumer thread. They are converted there and wait
// in a mailbox of one: when the GUI thread falls behind, the older frame,
// which nobody could have seen, is dropped instead of piling up.

#include <QRectF>
#include <QVideoFrame>
#include <QWidget>
#include <atomic>
#include <memory>

class CropItem;
class DraftContentObj;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsVideoItem;
class QGraphicsView;
class QVBoxLayout;

class VideoDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit VideoDisplay(QWidget* parent = nullptr);
    ~VideoDisplay() override;

    void setDraftContentObj(DraftContentObj* task);

    // Shows one frame: a heap Mlt::Frame (or null), owned from here on. Any thread.
    void onShowFrame(void* frame);
    // Toggles the analysis rectangle; hides it.
    void showAnalyseCropRect_sig();
    void hidden_AnalyseCropRect_sig();

    // The picture of a frame as a video frame, copied row by row; invalid when
    // the frame has no RGBA or RGB picture or cannot be mapped.
    static QVideoFrame toVideoFrame(void* mltFrame);
    // The crop rectangle (centre form) of a rectangle dragged over the picture
    // area b; false, and nothing written, when b or r has no area.
    static bool cropFromDrag(const QRectF& b, QRect r, double out[4]);

    QGraphicsVideoItem* videoItem() const { return item; }
    CropItem* analyseCropItem() const { return analyseCrop; }
    CropItem* filterCropItem() const { return filterCrop; }
    QGraphicsView* graphicsView() const { return view; }

    // Frames shown, and frames dropped unseen because a newer one came first.
    long shownFrames() const { return shown.load(); }
    long droppedFrames() const;

private:
    struct Mailbox;
    void deliver();
    void writeCropRect(QRect r);

    QGraphicsScene* scene = nullptr;
    QGraphicsView* view = nullptr;
    QGraphicsVideoItem* item = nullptr;
    QGraphicsRectItem* outline = nullptr;
    CropItem* filterCrop = nullptr;
    CropItem* analyseCrop = nullptr;
    QVBoxLayout* outerLayout = nullptr;
    QVBoxLayout* innerLayout = nullptr;
    DraftContentObj* draft = nullptr;  // not owned
    std::shared_ptr<Mailbox> mailbox;
    std::atomic<long> shown{0};
};
