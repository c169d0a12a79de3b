#include "workspace/VideoDisplay.h"

#include "document/DraftContentObj.h"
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
    bool posted = false;
    bool closed = false;
    long dropped = 0;

    void put(const QVideoFrame& frame)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closed)
            return;
        if (pending.isValid())
            ++dropped;
        pending = frame;
        if (!posted) {
            posted = true;
            VideoDisplay* target = owner;
            QMetaObject::invokeMethod(target, [target] { target->deliver(); }, Qt::QueuedConnection);
        }
    }

    QVideoFrame take()
    {
        std::lock_guard<std::mutex> guard(lock);
        posted = false;
        QVideoFrame frame = pending;
        pending = QVideoFrame();
        return frame;
    }
};

VideoDisplay::VideoDisplay(QWidget* parent) : QWidget(parent), mailbox(std::make_shared<Mailbox>())
{
    mailbox->owner = this;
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
            delete mltFrame;
            if (video.isValid())
                box->put(video);
        },
        Qt::DirectConnection);
    connect(task, &DraftContentObj::show_AnalyseCropRect_sig, this, &VideoDisplay::showAnalyseCropRect_sig);
    connect(task, &DraftContentObj::hidden_AnalyseCropRect_sig, this, &VideoDisplay::hidden_AnalyseCropRect_sig);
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
    delete mltFrame;
    if (video.isValid())
        mailbox->put(video);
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
    mlt_image_format format = mlt_image_rgba;
    int width = 0;
    int height = 0;
    const uint8_t* image = mltFrame->get_image(format, width, height, 0);
    if (image && format != mlt_image_rgba && format != mlt_image_rgb) {
        // Ask once more: a frame whose picture is already made may convert it.
        format = mlt_image_rgba;
        image = mltFrame->get_image(format, width, height, 0);
    }
    if (!image || width <= 0 || height <= 0)
        return {};

    QVideoFrameFormat::PixelFormat pixelFormat;
    switch (format) {
    case mlt_image_rgba:
    case mlt_image_rgb:
        pixelFormat = QVideoFrameFormat::Format_RGBA8888;
        break;
    case mlt_image_yuv422:
        // A frame the decoder had made before anyone asked for RGBA (the one
        // a task opens on) keeps its format: shown as it is, not converted.
        pixelFormat = QVideoFrameFormat::Format_YUYV;
        break;
    case mlt_image_yuv420p:
        if (width % 2 || height % 2)
            return {};
        pixelFormat = QVideoFrameFormat::Format_YUV420P;
        break;
    default:
        return {};
    }

    QVideoFrame video(QVideoFrameFormat(QSize(width, height), pixelFormat));
    if (!video.map(QVideoFrame::WriteOnly))
        return {};
    const auto fits = [&video](int plane, size_t rowBytes) {
        return plane < video.planeCount() && video.bits(plane) && size_t(video.bytesPerLine(plane)) >= rowBytes;
    };
    // Row by row: Qt pads the rows of its frames.
    bool ok = true;
    if (format == mlt_image_rgba) {
        ok = fits(0, size_t(width) * 4);
        if (ok)
            copyRows(video.bits(0), video.bytesPerLine(0), image, size_t(width) * 4, height);
    } else if (format == mlt_image_rgb) {
        ok = fits(0, size_t(width) * 4);
        for (int y = 0; ok && y < height; ++y) {
            const uint8_t* in = image + size_t(y) * width * 3;
            uchar* out = video.bits(0) + size_t(y) * video.bytesPerLine(0);
            for (int x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            }
        }
    } else if (format == mlt_image_yuv422) {
        ok = fits(0, size_t(width) * 2);
        if (ok)
            copyRows(video.bits(0), video.bytesPerLine(0), image, size_t(width) * 2, height);
    } else {
        const size_t lumaRow = size_t(width);
        const size_t chromaRow = size_t(width / 2);
        ok = fits(0, lumaRow) && fits(1, chromaRow) && fits(2, chromaRow);
        if (ok) {
            const uint8_t* u = image + lumaRow * height;
            const uint8_t* v = u + chromaRow * (height / 2);
            copyRows(video.bits(0), video.bytesPerLine(0), image, lumaRow, height);
            copyRows(video.bits(1), video.bytesPerLine(1), u, chromaRow, height / 2);
            copyRows(video.bits(2), video.bytesPerLine(2), v, chromaRow, height / 2);
        }
    }
    video.unmap();
    return ok ? video : QVideoFrame();
}

void VideoDisplay::deliver()
{
    const QVideoFrame frame = mailbox->take();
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
    const QRect area = contentsRect();
    item->setSize(QSizeF(area.width() - 30, area.height() - 30));
    item->update();
    outline->setRect(item->boundingRect().adjusted(-2, -2, 2, 2));
    ++shown;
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

void VideoDisplay::hidden_AnalyseCropRect_sig()
{
    analyseCrop->setVisible(false);
}

bool VideoDisplay::cropFromDrag(const QRectF& b, QRect r, double out[4])
{
    // An inverted drag counts as the rectangle it spans.
    const QRectF rect = QRectF(r.left(), r.top(), r.right() - r.left() + 1, r.bottom() - r.top() + 1).normalized();
    // Before the first layout, or in a tiny widget, the picture has no area.
    if (!(b.width() > 0) || !(b.height() > 0) || !(rect.width() > 0) || !(rect.height() > 0))
        return false;
    double v[4];
    DraftContentObj::getbl_from_boundingRect(b, rect, &v[0], &v[1], &v[2], &v[3]);
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    std::copy(v, v + 4, out);
    return true;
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
