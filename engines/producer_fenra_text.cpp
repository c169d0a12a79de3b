#include "engines/producer_fenra_text.h"
#include "engines/TaskServices.h"
#include "settings/RegularFile.h"

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextCodec>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

// A caption's text; anything larger is not one.
constexpr qint64 kMaxTextFileBytes = 4 * 1024 * 1024;
// A line longer than this is measured in pieces of it.
constexpr qsizetype kMeasuredPiece = 4096;
// Of a text too large to be seen, what is measured for its ground.
constexpr qint64 kMeasuredWhenUnseen = 64 * 1024;
// Without a profile, the largest frame a task may have.
constexpr int kLargestFrame = kMaxTaskPictureSide;

// The properties whose values shape the path, in signature order.
const char* const kLayoutKeys[] = {"text",   "fgcolour", "bgcolour", "olcolour", "outline", "align",
                                   "pad",    "family",   "size",     "style",    "weight",  "encoding"};

// What one layout of "text" is drawn from: its lines, their font and
// places, and the size of the picture.
struct TextLayout
{
    QStringList lines;   // empty when the glyphs would be too small to be seen
    QList<int> widths;   // of each line
    QFont font;
    int ascent = 0;
    int lineSpacing = 0;
    int offset = 0;      // outline / 2 + pad
    int widest = 0;
    char align = 'l';
    QSize natural;       // of the whole text laid out, before it is fitted to the frame
};

void close_qimg(void* image)
{
    delete static_cast<QImage*>(image);
}

void close_layout(void* layout)
{
    delete static_cast<std::shared_ptr<const TextLayout>*>(layout);
}

// All layout values, separated so that no two different layouts match.
std::string layoutSignature(mlt_properties properties)
{
    std::string signature;
    for (const char* key : kLayoutKeys) {
        if (const char* value = mlt_properties_get(properties, key))
            signature += value;
        signature += '\x1f';
    }
    return signature;
}

QColor colourOf(mlt_properties properties, const char* name)
{
    const mlt_color c = mlt_properties_get_color(properties, name);
    return QColor(c.r, c.g, c.b, c.a);
}

// The width of `line` in `metrics`, widened by the overhang of its first
// and last characters; measured no further than `most` (a line wider than
// that shows its glyphs under a pixel): in pieces, a long line at most a
// little past it.
int lineWidth(const QFontMetrics& metrics, const QString& line, qint64 most)
{
    if (line.isEmpty())
        return 0;
    qint64 width = 0;
    if (line.size() <= kMeasuredPiece) {
        width = metrics.horizontalAdvance(line);
    } else {
        for (qsizetype at = 0; at < line.size() && width <= most;) {
            qsizetype length = std::min<qsizetype>(kMeasuredPiece, line.size() - at);
            if (at + length < line.size() && line[at + length].isLowSurrogate())
                --length;
            width += metrics.horizontalAdvance(line.mid(at, length));
            at += length;
        }
    }
    width += std::max(0, -metrics.leftBearing(line.front())) + std::max(0, -metrics.rightBearing(line.back()));
    return int(std::min<qint64>(width, std::numeric_limits<int>::max() / 2));
}

// Lays out "text" line by line for a frame of `frame` pixels. The picture is
// fitted into the frame as it would be shown (MLT's text filter fits it into
// its rectangle, within the frame), so it is never drawn larger; a text
// whose glyphs would then be smaller than a pixel keeps only its ground.
std::shared_ptr<const TextLayout> layOut(mlt_properties properties, QSize frame)
{
    auto layout = std::make_shared<TextLayout>();
    QTextCodec* codec = QTextCodec::codecForName(mlt_properties_get(properties, "encoding"));
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");
    const char* raw = mlt_properties_get(properties, "text");
    QStringList lines = codec->toUnicode(raw ? raw : "").split(QLatin1Char('\n'));

    QFont& font = layout->font;
    const int pixels = std::max(1, mlt_properties_get_int(properties, "size"));
    font.setPixelSize(pixels);
    font.setFamily(QString::fromUtf8(mlt_properties_get(properties, "family")));
    // Qt 6 weights are the CSS ones that the property holds (400 normal, 700 bold).
    font.setWeight(QFont::Weight(std::clamp(mlt_properties_get_int(properties, "weight"), 1, 1000)));
    const char* style = mlt_properties_get(properties, "style");
    font.setItalic(style && (style[0] == 'i' || style[0] == 'I'));
    const QFontMetrics metrics(font);
    layout->ascent = metrics.ascent();
    layout->lineSpacing = metrics.lineSpacing();
    layout->offset = mlt_properties_get_int(properties, "outline") / 2 + mlt_properties_get_int(properties, "pad");
    const char* align = mlt_properties_get(properties, "align");
    layout->align = align && align[0] ? align[0] : 'l';

    // Fitted into the frame, the glyphs are at least a pixel only while the
    // text is at most `pixels` frames wide and high.
    const qint64 height = qint64(layout->lineSpacing) * lines.size() + 2 + 2 * layout->offset;
    const qint64 mostWide = qint64(pixels) * frame.width();
    bool seen = height <= qint64(pixels) * frame.height();
    qint64 measured = 0;
    for (const QString& line : lines) {
        // Past sight, only the ground's width is wanted: measured in part.
        if (!seen && measured > kMeasuredWhenUnseen)
            break;
        const int width = lineWidth(metrics, line, mostWide);
        measured += std::min<qsizetype>(line.size(), mostWide);
        layout->widths << width;
        layout->widest = std::max(layout->widest, width);
        if (width > mostWide)
            seen = false;
    }
    const qint64 width = qint64(layout->widest) + 2 * layout->offset;
    layout->natural = QSize(int(std::clamp<qint64>(width, 1, std::numeric_limits<int>::max() / 2)),
                            int(std::clamp<qint64>(height, 1, std::numeric_limits<int>::max() / 2)));
    if (seen)
        layout->lines = std::move(lines);
    else
        layout->widths.clear();
    return layout;
}

// The picture of `layout` for a frame of `frame` pixels: the whole text,
// shrunk to fit the frame when it is larger.
QSize pictureSize(const TextLayout& layout, QSize frame)
{
    const double scale = std::min({1.0, double(frame.width()) / layout.natural.width(),
                                   double(frame.height()) / layout.natural.height()});
    return QSize(std::max(1, int(std::lround(layout.natural.width() * scale))),
                 std::max(1, int(std::lround(layout.natural.height() * scale))));
}

// The frame the producer's pictures are for: its profile's.
QSize frameOf(mlt_producer producer)
{
    const mlt_profile profile = mlt_service_profile(MLT_PRODUCER_SERVICE(producer));
    if (!profile || profile->width < 1 || profile->height < 1)
        return QSize(kLargestFrame, kLargestFrame);
    return QSize(std::min(profile->width, kLargestFrame), std::min(profile->height, kLargestFrame));
}

void draw(QImage& image, const TextLayout& layout, mlt_properties frameProperties)
{
    const QColor background = colourOf(frameProperties, "_bgcolour");
    image.fill(background);
    if (layout.lines.isEmpty())
        return;
    const int outline = mlt_properties_get_int(frameProperties, "_outline");
    const QColor foreground = colourOf(frameProperties, "_fgcolour");
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.scale(double(image.width()) / layout.natural.width(), double(image.height()) / layout.natural.height());
    painter.setFont(layout.font);
    QPen pen(outline ? colourOf(frameProperties, "_olcolour") : foreground);
    pen.setWidth(outline);
    int y = layout.ascent + layout.offset;
    for (int i = 0; i < layout.lines.size(); ++i, y += layout.lineSpacing) {
        const QString& line = layout.lines[i];
        if (line.isEmpty())
            continue;
        const QFontMetrics metrics(layout.font);
        int x = layout.offset + std::max(0, -metrics.leftBearing(line.front()));
        if (layout.align == 'c' || layout.align == 'C')
            x += (layout.widest - layout.widths[i]) / 2;
        else if (layout.align == 'r' || layout.align == 'R')
            x += layout.widest - layout.widths[i];
        if (outline > 0) {
            // The outline strokes the glyphs' path, one line at a time.
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);
            path.addText(x, y, layout.font, line);
            painter.setPen(pen);
            painter.setBrush(foreground);
            painter.drawPath(path);
        } else {
            painter.setPen(pen);
            painter.drawText(QPointF(x, y), line);
        }
    }
}

int producer_get_image(mlt_frame frame, uint8_t** buffer, mlt_image_format* format, int* width, int* height, int)
{
    mlt_properties frameProperties = MLT_FRAME_PROPERTIES(frame);
    auto producer = static_cast<mlt_producer>(mlt_properties_get_data(frameProperties, "_producer_qtext", nullptr));
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    auto* held = static_cast<std::shared_ptr<const TextLayout>*>(
        mlt_properties_get_data(frameProperties, "_qlayout", nullptr));
    if (!held || !*held)
        return 1;
    const TextLayout& layout = **held;
    // The picture is shared by every frame: draw and copy it one frame at a time.
    mlt_service_lock(MLT_PRODUCER_SERVICE(producer));

    auto* image = static_cast<QImage*>(mlt_properties_get_data(properties, "_qimg", nullptr));
    const QSize frameSize = frameOf(producer);
    const QSize media = pictureSize(layout, frameSize);
    const int rescaleWidth = mlt_properties_get_int(frameProperties, "rescale_width");
    const int rescaleHeight = mlt_properties_get_int(frameProperties, "rescale_height");
    // Asked for a size, never drawn larger than the frame needs.
    const QSize wanted = rescaleWidth >= 1 && rescaleHeight >= 1
        ? QSize(std::min(rescaleWidth, frameSize.width()), std::min(rescaleHeight, frameSize.height()))
        : media;
    const char* pathSignature = mlt_properties_get(frameProperties, "_path_sig");
    const char* imageSignature = mlt_properties_get(properties, "_img_sig");
    bool render = !imageSignature || !pathSignature || std::strcmp(imageSignature, pathSignature) != 0;
    if (render)
        mlt_properties_set(properties, "_img_sig", pathSignature);
    else
        render = image->size() != wanted;

    if (render) {
        *image = QImage(wanted, QImage::Format_ARGB32);
        if (!image->isNull())
            draw(*image, layout, frameProperties);
    }
    if (image->isNull()) {
        mlt_service_unlock(MLT_PRODUCER_SERVICE(producer));
        return 1;
    }

    const int w = image->width();
    const int h = image->height();
    const int size = w * h * 4;
    auto* rgba = static_cast<uint8_t*>(mlt_pool_alloc(size));
    auto* alpha = static_cast<uint8_t*>(mlt_pool_alloc(w * h));
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image->constScanLine(y));
        uint8_t* out = rgba + size_t(y) * w * 4;
        uint8_t* a = alpha + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            out[4 * x] = uint8_t(qRed(row[x]));
            out[4 * x + 1] = uint8_t(qGreen(row[x]));
            out[4 * x + 2] = uint8_t(qBlue(row[x]));
            out[4 * x + 3] = a[x] = uint8_t(qAlpha(row[x]));
        }
    }
    mlt_service_unlock(MLT_PRODUCER_SERVICE(producer));

    mlt_frame_set_image(frame, rgba, size, mlt_pool_release);
    mlt_frame_set_alpha(frame, alpha, w * h, mlt_pool_release);
    mlt_properties_set_int(frameProperties, "width", w);
    mlt_properties_set_int(frameProperties, "height", h);
    *buffer = rgba;
    *format = mlt_image_rgba;
    *width = w;
    *height = h;
    return 0;
}

int producer_get_frame(mlt_producer producer, mlt_frame_ptr frame, int)
{
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    *frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
    if (!*frame)
        return 1;
    mlt_properties frameProperties = MLT_FRAME_PROPERTIES(*frame);

    const std::string signature = layoutSignature(properties);
    auto* layout = static_cast<std::shared_ptr<const TextLayout>*>(mlt_properties_get_data(properties, "_qlayout", nullptr));
    const char* pathSignature = mlt_properties_get(properties, "_path_sig");
    if (!pathSignature || signature != pathSignature || !*layout) {
        mlt_properties_set(properties, "_path_sig", signature.c_str());
        const QSize frameSize = frameOf(producer);
        *layout = layOut(properties, frameSize);
        const QSize media = pictureSize(**layout, frameSize);
        mlt_properties_set_int(properties, "meta.media.width", media.width());
        mlt_properties_set_int(properties, "meta.media.height", media.height());
    }

    mlt_properties_set_data(frameProperties, "_qlayout", new std::shared_ptr<const TextLayout>(*layout), 0,
                            close_layout, nullptr);
    mlt_properties_set(frameProperties, "_path_sig", signature.c_str());
    mlt_properties_set(frameProperties, "_bgcolour", mlt_properties_get(properties, "bgcolour"));
    mlt_properties_set(frameProperties, "_fgcolour", mlt_properties_get(properties, "fgcolour"));
    mlt_properties_set(frameProperties, "_olcolour", mlt_properties_get(properties, "olcolour"));
    mlt_properties_set(frameProperties, "_outline", mlt_properties_get(properties, "outline"));
    mlt_properties_set_data(frameProperties, "_producer_qtext", producer, 0, nullptr, nullptr);
    mlt_properties_set_int(frameProperties, "format", mlt_image_rgba);
    mlt_properties_set_int(frameProperties, "progressive", 1);
    const double forced = mlt_properties_get_double(properties, "force_aspect_ratio");
    mlt_properties_set_double(frameProperties, "aspect_ratio", forced > 0 ? forced : 1.0);

    mlt_frame_set_position(*frame, mlt_producer_position(producer));
    mlt_frame_push_get_image(*frame, producer_get_image);
    mlt_producer_prepare_next(producer);
    return 0;
}

void producer_close(mlt_producer producer)
{
    producer->close = nullptr;
    mlt_producer_close(producer);
    std::free(producer);
}

// The text of a literal argument: "+Hello~World.txt" gives "Hello\nWorld".
std::string literalText(const char* arg)
{
    std::string text(arg + 1);
    const size_t marker = text.find("/+");
    if (marker != std::string::npos)
        text = text.substr(marker + 2);
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos)
        text.resize(dot);
    std::replace(text.begin(), text.end(), '~', '\n');
    return text;
}

} // namespace

mlt_producer producer_qtext_init(mlt_profile profile, mlt_service_type, const char*, char* arg)
{
    auto producer = static_cast<mlt_producer>(std::calloc(1, sizeof(struct mlt_producer_s)));
    if (!producer || mlt_producer_init(producer, nullptr) != 0) {
        std::free(producer);
        return nullptr;
    }
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    // The factory gives its services their profile; this producer is made by hand.
    mlt_properties_set_data(properties, "_profile", profile, 0, nullptr, nullptr);
    static const char* const defaults[][2] = {
        {"text", "Tessam"},   {"fgcolour", "0xffffffff"}, {"bgcolour", "0x00000000"}, {"olcolour", "0x00000000"},
        {"outline", "0"},     {"align", "left"},          {"pad", "0"},               {"family", "Sans"},
        {"size", "48"},       {"style", "normal"},        {"weight", "400"},          {"encoding", "UTF-8"},
    };
    for (const auto& d : defaults)
        mlt_properties_set(properties, d[0], d[1]);
    mlt_properties_set_int(properties, "meta.media.progressive", 1);

    if (arg && *arg && !std::strstr(arg, "<producer>")) {
        mlt_properties_set(properties, "resource", arg);
        if (arg[0] != '+' && !std::strstr(arg, "/+")) {
            // A project names the file: a caption text, never a device or a
            // file too big to be one.
            RegularFileRead read = readRegularFile(QString::fromLocal8Bit(arg), kMaxTextFileBytes);
            if (read.status == RegularFileRead::Status::Read) {
                if (read.data.endsWith('\n'))
                    read.data.chop(1);
                mlt_properties_set(properties, "text", read.data.constData());
            } else {
                qWarning().noquote() << "Text file not read:" << arg << read.error;
            }
        } else {
            mlt_properties_set(properties, "text", literalText(arg).c_str());
        }
    }

    mlt_properties_set_data(properties, "_qimg", new QImage(), 0, close_qimg, nullptr);
    mlt_properties_set_data(properties, "_qlayout", new std::shared_ptr<const TextLayout>(), 0, close_layout, nullptr);
    producer->get_frame = producer_get_frame;
    producer->close = reinterpret_cast<mlt_destructor>(producer_close);
    return producer;
}
