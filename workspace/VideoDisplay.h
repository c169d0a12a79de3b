#pragma once

// The preview of the editor window: a graphics view whose scene holds the
// video item with the frames of the task's preview consumer, a thin outline
// around the picture, the red analysis rectangle (the task's crop rectangle,
// the part of the frame the text detector reads), and the blue rectangle of
// the region clicked on the timeline with the path of its keyframes. Dragging
// the blue rectangle writes the region back into its filter.
//
// Frames arrive on MLT's consumer thread. They are converted there and wait
// in a mailbox of one: when the GUI thread falls behind, the older frame,
// which nobody could have seen, is dropped instead of piling up.

#include <QPointer>
#include <QRectF>
#include <QVideoFrame>
#include <QWidget>
#include <QUuid>
#include <atomic>
#include <memory>

class AnimationTrackItem;
class BasicSegmentItem;
class CropItem;
class DraftContentObj;
class FilterConfig;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsVideoItem;
class QGraphicsView;
class QVBoxLayout;
namespace Mlt {
class Filter;
}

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

    // The picture of a frame as an RGBA video frame, copied row by row (a YUV
    // picture converted in the matrix and range the frame names); invalid
    // when the frame has no picture in a format shown here or cannot be mapped.
    static QVideoFrame toVideoFrame(void* mltFrame);
    // The crop rectangle (centre form) of a rectangle dragged over the picture
    // area b; false, and nothing written, when b or r has no area.
    static bool cropFromDrag(const QRectF& b, QRect r, double out[4]);
    // The region (top-left form) of a rectangle dragged over the picture area
    // b; false, and nothing written, when b or r has no area.
    static bool regionFromDrag(const QRectF& b, QRect r, double out[4]);

    // Region editing. A segment clicked on the timeline (null: a click on
    // blank space hides the rectangle); one filter of it at a position
    // relative to the segment's start; the rectangle following the region at
    // the task's position, on every shown frame.
    void fromTimeLine_loadFilter_clip(BasicSegmentItem* segment);
    void fromTimeLine_loadFilter_clip_bais(Mlt::Filter* filter, int position, QUuid segmentUuid);
    void updataFilterDtat_crop(int frame);
    // While the batch runs the task neither rectangle takes the mouse.
    void setReadOnly(bool readOnly);

    QGraphicsVideoItem* videoItem() const { return item; }
    CropItem* analyseCropItem() const { return analyseCrop; }
    CropItem* filterCropItem() const { return filterCrop; }
    QGraphicsView* graphicsView() const { return view; }
    AnimationTrackItem* keyframePathItem() const { return trackItem; }
    Mlt::Filter* currentFilter() const { return filter.get(); }

    // Frames shown, and frames dropped unseen because a newer one came first.
    long shownFrames() const { return shown.load(); }
    long droppedFrames() const;
    // The position of the frame whose picture is shown (GUI thread); -1 before the first.
    int shownPosition() const { return shownAt; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Mailbox;
    void deliver();
    // Fits the picture, its outline and the rectangles to the widget's size.
    void fitPicture();
    void writeCropRect(QRect r);
    void writeRegion(QRect r, int profileWidth, int profileHeight);
    // The filter's region at a position, as fractions of the picture.
    QRectF readRegion(Mlt::Filter& f, int kind, const QString& name, int position) const;
    int filterPosition() const;

    QGraphicsScene* scene = nullptr;
    QGraphicsView* view = nullptr;
    QGraphicsVideoItem* item = nullptr;
    QGraphicsRectItem* outline = nullptr;
    AnimationTrackItem* trackItem = nullptr;  // child of the video item
    CropItem* filterCrop = nullptr;
    std::unique_ptr<Mlt::Filter> filter;  // the region being edited
    CropItem* analyseCrop = nullptr;
    QVBoxLayout* outerLayout = nullptr;
    QVBoxLayout* innerLayout = nullptr;
    FilterConfig* catalogue = nullptr;
    QPointer<DraftContentObj> draft;  // not owned; clears itself should the task go first
    std::shared_ptr<Mailbox> mailbox;
    std::atomic<long> shown{0};
    int shownAt = -1;
};
