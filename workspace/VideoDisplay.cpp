#include "workspace/VideoDisplay.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "engines/ProducerRgba.h"
#include "filters/Property_QT_UI.h"
#include "filters/QmlFilter.h"
#include "filters/catalogue/FilterConfig.h"
#include "timeline/BasicSegmentItem.h"
#include "workspace/AnimationTrackItem.h"
#include "workspace/CropItem.h"

#include <QDebug>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QPen>
#include <QVBoxLayout>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <cmath>
#include <cstring>
#include <mlt++/Mlt.h>
#include <mutex>

// The hand-over between the thread that shows frames and the GUI thread: one
// converted frame at most waits here.
struct VideoDisplay::Mailbox
{
    std::mutex lock;
    VideoDisplay* owner = nullptr;
    QVideoFrame pending;
    int pendingPosition = -1;
    bool posted = false;
    bool closed = false;
    long dropped = 0;

    void put(const QVideoFrame& frame, int position)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closed)
            return;
        if (pending.isValid())
            ++dropped;
        pending = frame;
        pendingPosition = position;
        if (!posted) {
            posted = true;
            VideoDisplay* target = owner;
            QMetaObject::invokeMethod(target, [target] { target->deliver(); }, Qt::QueuedConnection);
        }
    }

    QVideoFrame take(int& position)
    {
        std::lock_guard<std::mutex> guard(lock);
        posted = false;
        QVideoFrame frame = pending;
        position = pendingPosition;
        pending = QVideoFrame();
        return frame;
    }
};

VideoDisplay::VideoDisplay(QWidget* parent) : QWidget(parent), mailbox(std::make_shared<Mailbox>())
{
    mailbox->owner = this;
    catalogue = &FilterConfig::instance();
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("VideoDisplay"));
    resize(948, 676);
    setWindowTitle(QStringLiteral("Form"));
    outerLayout = new QVBoxLayout(this);
    outerLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    outerLayout->setSpacing(0);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    innerLayout = new QVBoxLayout();
    innerLayout->setObjectName(QStringLiteral("verticalLayout"));
    innerLayout->setSpacing(0);
    outerLayout->addLayout(innerLayout);
    QMetaObject::connectSlotsByName(this);

    scene = new QGraphicsScene(this);
    view = new QGraphicsView(this);
    view->setScene(scene);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    innerLayout->addWidget(view);

    item = new QGraphicsVideoItem();
    scene->addItem(item);

    filterCrop = new CropItem();
    filterCrop->setRect(QRectF(0, 0, 100, 100));
    scene->addItem(filterCrop);

    analyseCrop = new CropItem();
    analyseCrop->setRect(QRectF(0, 0, 200, 200));
    scene->addItem(analyseCrop);
    analyseCrop->color = Qt::red;
    analyseCrop->update();
}

VideoDisplay::~VideoDisplay()
{
    // A frame being shown on another thread right now must not post to us.
    std::lock_guard<std::mutex> guard(mailbox->lock);
    mailbox->closed = true;
    mailbox->pending = QVideoFrame();
}

long VideoDisplay::droppedFrames() const
{
    std::lock_guard<std::mutex> guard(mailbox->lock);
    return mailbox->dropped;
}

void VideoDisplay::setDraftContentObj(DraftContentObj* task)
{
    draft = task;
    if (!task)
        return;
    // Direct: the frame is converted on the thread that shows it, and only
    // the newest converted frame waits for the GUI thread.
    std::shared_ptr<Mailbox> box = mailbox;
    connect(
        task, &DraftContentObj::onShowFrame, this,
        [box](void* frame) {
            if (!frame)
                return;
            auto* mltFrame = static_cast<Mlt::Frame*>(frame);
            QVideoFrame video;
            if (mltFrame->is_valid())
                video = toVideoFrame(mltFrame);
            const int position = mltFrame->get_position();
            delete mltFrame;
            if (video.isValid())
                box->put(video, position);
        },
        Qt::DirectConnection);
    connect(task, &DraftContentObj::show_AnalyseCropRect_sig, this, &VideoDisplay::showAnalyseCropRect_sig);
    connect(task, &DraftContentObj::hidden_AnalyseCropRect_sig, this, &VideoDisplay::hidden_AnalyseCropRect_sig);
    connect(task, &DraftContentObj::frameDisplayed, this, [this](int frame) { updataFilterDtat_crop(frame); });
    filterCrop->setVisible(false);
    analyseCrop->setVisible(false);
}

void VideoDisplay::onShowFrame(void* frame)
{
    if (!frame)
        return;
    auto* mltFrame = static_cast<Mlt::Frame*>(frame);
    QVideoFrame video;
    if (mltFrame->is_valid())
        video = toVideoFrame(mltFrame);
    const int position = mltFrame->get_position();
    delete mltFrame;
    if (video.isValid())
        mailbox->put(video, position);
}

namespace {
// Copies `rows` rows of `rowBytes` bytes from a packed source into a plane
// whose rows are `stride` bytes apart.
void copyRows(uchar* target, int stride, const uint8_t* source, size_t rowBytes, int rows)
{
    for (int y = 0; y < rows; ++y)
        std::memcpy(target + size_t(y) * stride, source + size_t(y) * rowBytes, rowBytes);
}
} // namespace

QVideoFrame VideoDisplay::toVideoFrame(void* frame)
{
    auto* mltFrame = static_cast<Mlt::Frame*>(frame);
    const auto convertedHere = [](mlt_image_format f) {
        return f == mlt_image_rgba || f == mlt_image_rgb || f == mlt_image_yuv422 || f == mlt_image_yuv420p;
    };
    // The picture in the format it was made in: asked for in another, a frame
    // that carries a converter (those of a task read from a project do) hands
    // over MLT's own conversion, up to 3 levels from FFmpeg's.
    mlt_image_format format = mlt_image_format(mltFrame->get_int("format"));
    // A frame the consumer skipped while it fell behind, and shows all the
    // same (a still frame, those left at a stop), has no picture yet: its
    // "format" names no picture, and it is made in the decoder's own format
    // as the consumer would have made it.
    if (!mltFrame->get_data("image"))
        format = mlt_image_yuv420p;
    else if (!convertedHere(format))
        format = mlt_image_rgba;
    int width = 0;
    int height = 0;
    const uint8_t* image = mltFrame->get_image(format, width, height, 0);
    if (image && !convertedHere(format)) {
        // Ask once more: a frame whose picture is already made may convert it.
        format = mlt_image_rgba;
        image = mltFrame->get_image(format, width, height, 0);
    }
    if (!image || width <= 0 || height <= 0 || !convertedHere(format))
        return {};

    // Always RGBA: Qt reads YUV with a matrix of its own choosing (by the
    // picture's height on the GPU, BT.601 always on the CPU), so a picture
    // the decoder had made in YUV before anyone asked for RGBA (the one a task
    // opens on, and every picture no filter wanted in RGBA) is converted
    // here, in the matrix and range the frame names, as FFmpeg converts it.
    QVideoFrame video(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_RGBA8888));
    if (!video.map(QVideoFrame::WriteOnly))
        return {};
    uchar* const target = video.planeCount() >= 1 ? video.bits(0) : nullptr;
    const int stride = video.bytesPerLine(0);
    bool ok = target && size_t(stride) >= size_t(width) * 4;
    if (!ok) {
        // Nothing to write into.
    } else if (format == mlt_image_rgba) {
        // Row by row: Qt pads the rows of its frames.
        copyRows(target, stride, image, size_t(width) * 4, height);
    } else if (format == mlt_image_rgb) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = image + size_t(y) * width * 3;
            uchar* out = target + size_t(y) * stride;
            for (int x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            }
        }
    } else {
        const int matrix = mltFrame->get_int("colorspace");
        // Not "full_luma": MLT's producer leaves it on the pictures it narrows.
        const bool fullRange = mltFrame->get_int("full_range") != 0;
        thread_local ProducerRgba converter(ProducerRgba::Rounding::FFmpeg);
        ok = converter.convert(image, format, width, height, matrix, fullRange, target, stride);
    }
    video.unmap();
    return ok ? video : QVideoFrame();
}

void VideoDisplay::deliver()
{
    int position = -1;
    const QVideoFrame frame = mailbox->take(position);
    if (!outline) {
        outline = new QGraphicsRectItem(item->boundingRect(), item);
        QColor gray(Qt::darkGray);
        gray.setAlpha(50);
        outline->setPen(QPen(QBrush(gray, Qt::SolidPattern), 0.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        outline->setBrush(Qt::NoBrush);
        outline->setZValue(10);
    }
    if (!frame.isValid())
        return;
    item->videoSink()->setVideoFrame(frame);
    shownAt = position;
    fitPicture();
    ++shown;
}

void VideoDisplay::fitPicture()
{
    const QRectF before = item->boundingRect();
    const QRect area = contentsRect();
    item->setSize(QSizeF(std::max(1, area.width() - 30), std::max(1, area.height() - 30)));
    item->update();
    const QRectF picture = item->boundingRect();
    if (outline)
        outline->setRect(picture.adjusted(-2, -2, 2, 2));
    // The scene is the item's area: a smaller window then shows no scroll bars.
    scene->setSceneRect(QRectF(item->pos(), item->size()));
    if (picture == before)
        return;
    // Both rectangles stay on the part of the picture they stand for.
    if (draft && analyseCrop->isVisible() && draft->cropRect.size() >= 4) {
        const QList<double>& crop = draft->cropRect;
        analyseCrop->setRect(DraftContentObj::getRect_from_boundingRect(picture, crop[0], crop[1], crop[2], crop[3]));
    }
    if (filter && filter->is_valid() && filterCrop->isVisible())
        updataFilterDtat_crop(0);
}

void VideoDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A paused picture follows the window too, not only the next frame.
    fitPicture();
}

void VideoDisplay::showAnalyseCropRect_sig()
{
    if (!draft)
        return;
    if (analyseCrop->isVisible()) {
        analyseCrop->setVisible(false);
        return;
    }
    analyseCrop->setVisible(true);
    const QList<double>& crop = draft->cropRect;
    if (crop.size() >= 4)
        analyseCrop->setRect(
            DraftContentObj::getRect_from_boundingRect(item->boundingRect(), crop[0], crop[1], crop[2], crop[3]));
    disconnect(analyseCrop, &CropItem::cropUpdate, nullptr, nullptr);
    connect(analyseCrop, &CropItem::cropUpdate, this, &VideoDisplay::writeCropRect);
}

void VideoDisplay::setReadOnly(bool readOnly)
{
    filterCrop->setEnabled(!readOnly);
    analyseCrop->setEnabled(!readOnly);
}

void VideoDisplay::hidden_AnalyseCropRect_sig()
{
    analyseCrop->setVisible(false);
}

namespace {
// Fractions of the picture area b for a rectangle reported by a crop item, in
// centre or top-left form.
template <typename Convert>
bool fractionsFromDrag(const QRectF& b, QRect r, double out[4], Convert convert)
{
    // An inverted drag counts as the rectangle it spans.
    const QRectF rect = QRectF(r.left(), r.top(), r.right() - r.left() + 1, r.bottom() - r.top() + 1).normalized();
    // Before the first layout, or in a tiny widget, the picture has no area.
    if (!(b.width() > 0) || !(b.height() > 0) || !(rect.width() > 0) || !(rect.height() > 0))
        return false;
    double v[4];
    convert(b, rect, &v[0], &v[1], &v[2], &v[3]);
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    std::copy(v, v + 4, out);
    return true;
}
} // namespace

bool VideoDisplay::cropFromDrag(const QRectF& b, QRect r, double out[4])
{
    return fractionsFromDrag(b, r, out, &DraftContentObj::getbl_from_boundingRect);
}

bool VideoDisplay::regionFromDrag(const QRectF& b, QRect r, double out[4])
{
    return fractionsFromDrag(b, r, out, &DraftContentObj::getbl_from_boundingRect_top);
}

void VideoDisplay::writeCropRect(QRect r)
{
    qDebug() << "位置发生改变：" << r;
    if (!draft)
        return;
    double crop[4];
    if (!cropFromDrag(item->boundingRect(), r, crop))
        return;
    draft->cropRect = {crop[0], crop[1], crop[2], crop[3]};
    // Show the rectangle as it was stored.
    const QRectF stored = QRectF(r.left(), r.top(), r.right() - r.left() + 1, r.bottom() - r.top() + 1).normalized();
    if (stored != analyseCrop->rect())
        analyseCrop->setRect(stored);
}

// ---------------------------------------------------------------------------
// Region editing

namespace {
const char* const kRegionKeys[4] = {"av.x", "av.y", "av.w", "av.h"};

QSize profileSizeOf(Mlt::Filter& filter)
{
    const mlt_profile profile = filter.get_profile();
    if (!profile)
        return {};
    return QSize(profile->width, profile->height);
}
} // namespace

void VideoDisplay::fromTimeLine_loadFilter_clip(BasicSegmentItem* segment)
{
    if (!segment) {
        filterCrop->setVisible(false);
        if (trackItem)
            trackItem->setVisible(false);
        disconnect(filterCrop, &CropItem::cropUpdate, nullptr, nullptr);
        return;
    }
    if (!draft || !draft->model)
        return;
    if (segment->clipType == BasicSegmentItem::FilterSegment) {
        if (segment->filter)
            fromTimeLine_loadFilter_clip_bais(segment->filter.get(), draft->gerPosition() - int(segment->start),
                                              segment->uuid);
        return;
    }
    int trackIndex = -1;
    int clipIndex = -1;
    std::unique_ptr<Mlt::ClipInfo> clip = draft->model->findClipByUuid(segment->uuid, trackIndex, clipIndex);
    if (!clip || !clip->cut)
        return;
    const int position = draft->gerPosition() - int(segment->start);
    for (int i = 0; i < clip->cut->filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> f(clip->cut->filter(i));
        if (f && f->is_valid())
            fromTimeLine_loadFilter_clip_bais(f.get(), position, segment->uuid);
    }
}

void VideoDisplay::fromTimeLine_loadFilter_clip_bais(Mlt::Filter* f, int position, QUuid segmentUuid)
{
    if (!f || !f->is_valid())
        return;
    const FilterConfig::FiltersIsRect_struct region = catalogue->findFiltersIs_rect(f);
    if (region.kind == -1) {
        qDebug() << "没有位置方框属性";
        return;
    }
    if (draft && draft->model)
        draft->model->ensureHasUuid(*f);
    f->set("_fenraFilter::rootClip", (segmentUuid.toByteArray() + '\n').constData());

    filter = std::make_unique<Mlt::Filter>(f->get_filter());
    filter->set("fenra::is_rect_type", region.kind);
    if (region.kind == 0)
        filter->set("fenra::is_rect_type_name", region.identifier.toUtf8().constData());

    if (!trackItem)
        trackItem = new AnimationTrackItem(item);
    trackItem->extractKeyframes(filter.get(), item);
    trackItem->setVisible(true);

    const QSize size = profileSizeOf(*filter);
    const QRectF fractions = readRegion(*filter, region.kind, region.identifier, position);
    const QRectF shown = DraftContentObj::getRect_from_boundingRect_top(item->boundingRect(), fractions.x(),
                                                                        fractions.y(), fractions.width(),
                                                                        fractions.height());
    disconnect(filterCrop, &CropItem::cropUpdate, nullptr, nullptr);
    filterCrop->setRect(shown);
    filterCrop->setVisible(true);
    const int width = size.width();
    const int height = size.height();
    connect(filterCrop, &CropItem::cropUpdate, this, [this, width, height](QRect r) { writeRegion(r, width, height); });
}

QRectF VideoDisplay::readRegion(Mlt::Filter& f, int kind, const QString& name, int position) const
{
    if (kind == 0) {
        const QByteArray key = name.toUtf8();
        const char* k = key.constData();
        const char* text = f.get(k);
        if (!text)
            return {};
        const mlt_rect r = f.is_anim(k) ? f.anim_get_rect(k, position, 0) : f.get_rect(k);
        QRectF rect(r.x, r.y, r.w, r.h);
        if (!QByteArray(text).contains('%')) {
            const QSize size = profileSizeOf(f);
            if (size.width() <= 0 || size.height() <= 0)
                return {};
            rect = QRectF(r.x / size.width(), r.y / size.height(), r.w / size.width(), r.h / size.height());
        }
        return rect;
    }
    if (kind == 1) {
        double v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = f.is_anim(kRegionKeys[i]) ? f.anim_get_double(kRegionKeys[i], position, 0)
                                              : f.get_double(kRegionKeys[i]);
        return QRectF(v[0], v[1], v[2], v[3]);
    }
    return {};
}

int VideoDisplay::filterPosition() const
{
    // The playhead inside the filter, counted from the segment it was opened through.
    return draft ? draft->get_filter_nowTime(FilterConfig::getFilterUuid(*filter),
                                             FilterConfig::getFilterUuidRootClip(*filter), filter.get())
                       .position
                 : 0;
}

void VideoDisplay::writeRegion(QRect r, int profileWidth, int profileHeight)
{
    if (!filter || !filter->is_valid())
        return;
    double v[4];
    // A picture without area, or a rectangle dragged to nothing, gives no region.
    if (!regionFromDrag(item->boundingRect(), r, v)) {
        updataFilterDtat_crop(0);
        return;
    }
    const int kind = filter->get_int("fenra::is_rect_type");
    const int position = filterPosition();
    if (kind == 0) {
        const QString name = QString::fromUtf8(filter->get("fenra::is_rect_type_name"));
        const QRectF pixels(v[0] * profileWidth, v[1] * profileHeight, v[2] * profileWidth, v[3] * profileHeight);
        const bool animated = filter->is_anim(name.toUtf8().constData());
        Property_QT_UI* editor = catalogue->get_Property_QT_UI_from_Properties(*filter);
        if (editor && editor->qmlFilter()) {
            editor->qmlFilter()->set(name, pixels, animated ? position : -1, mlt_keyframe_type(-1));
        } else if (!name.isEmpty()) {
            // No form shows this filter yet: written the same way, straight into the filter.
            QmlFilter direct(*filter);
            direct.set(name, pixels, animated ? position : -1, mlt_keyframe_type(-1));
        }
    } else if (kind == 1) {
        for (int i = 0; i < 4; ++i) {
            if (filter->is_anim(kRegionKeys[i]))
                filter->anim_set(kRegionKeys[i], v[i], position, 0, mlt_keyframe_linear);
            else
                filter->set(kRegionKeys[i], v[i]);
        }
    }
    if (draft)
        draft->showFrame();
}

void VideoDisplay::updataFilterDtat_crop(int)
{
    if (!filter || !filter->is_valid())
        return;
    if (trackItem)
        trackItem->extractKeyframes(filter.get(), item);
    // The rectangle in the user's hand is not taken back from under the mouse.
    if (filterCrop->isDragging())
        return;
    const int kind = filter->get_int("fenra::is_rect_type");
    const int position = filterPosition();
    const QString name = kind == 0 ? QString::fromUtf8(filter->get("fenra::is_rect_type_name")) : QString();
    const QRectF fractions = readRegion(*filter, kind, name, position);
    const QRectF shown = DraftContentObj::getRect_from_boundingRect_top(item->boundingRect(), fractions.x(),
                                                                        fractions.y(), fractions.width(),
                                                                        fractions.height());
    const bool blocked = filterCrop->blockSignals(true);
    filterCrop->setRect(shown);
    filterCrop->blockSignals(blocked);
}
