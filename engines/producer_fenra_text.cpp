/*
 * Turns text into an RGBA picture through two caches kept on the producer, a vector path and a
 * drawn image. Asking for a frame rebuilds the path if a layout property changed, then gives the
 * frame its own copy of the path, the colours and a signature string. Drawing waits until the
 * frame's image is requested: that callback compares the frame's signature and wanted size with
 * the cached image, redraws it on a mismatch, and copies the pixels into buffers owned by the
 * frame. The producer must still exist at that point.
 */
#include "engines/producer_fenra_text.h"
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
#include <string>

namespace {

// A caption's text; anything larger is not one.
constexpr qint64 kMaxTextFileBytes = 4 * 1024 * 1024;

// The properties whose values shape the path, in signature order.
const char* const kLayoutKeys[] = {"text",   "fgcolour", "bgcolour", "olcolour", "outline", "align",
                                   "pad",    "family",   "size",     "style",    "weight",  "encoding"};

void close_qimg(void* image)
{
    delete static_cast<QImage*>(image);
}

void close_qpath(void* path)
{
    delete static_cast<QPainterPath*>(path);
}

// All layout values, separated so that no two different layouts match.
std::string layoutSignature(mlt_properties properties)
{
    // The colours take part although they do not move the glyphs: producer_get_image redraws on a
    // new signature or size, so a colour left out here would keep showing the old picture.
    std::string signature;
    for (const char* key : kLayoutKeys) {
        if (const char* value = mlt_properties_get(properties, key))
            signature += value;
        // Added for an unset key too, so each value keeps its place: "a" followed by nothing
        // differs from nothing followed by "a".
        signature += '\x1f';
    }
    return signature;
}

QColor colourOf(mlt_properties properties, const char* name)
{
    const mlt_color c = mlt_properties_get_color(properties, name);
    return QColor(c.r, c.g, c.b, c.a);
}

// Lays out "text" line by line into `path` and sets the picture's size.
void buildPath(mlt_properties properties, QPainterPath* path)
{
    *path = QPainterPath();
    // Qt's default odd-even rule would leave holes where glyph contours overlap.
    path->setFillRule(Qt::WindingFill);

    QTextCodec* codec = QTextCodec::codecForName(mlt_properties_get(properties, "encoding"));
    // An encoding name that Qt does not know gives no codec.
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");
    const char* raw = mlt_properties_get(properties, "text");
    // Empty text still splits into one empty line, so the picture keeps the height of a line.
    const QStringList lines = codec->toUnicode(raw ? raw : "").split(QLatin1Char('\n'));

    QFont font;
    font.setPixelSize(std::max(1, mlt_properties_get_int(properties, "size")));
    font.setFamily(QString::fromUtf8(mlt_properties_get(properties, "family")));
    // Qt 6 weights are the CSS ones that the property holds (400 normal, 700 bold).
    font.setWeight(QFont::Weight(std::clamp(mlt_properties_get_int(properties, "weight"), 1, 1000)));
    const char* style = mlt_properties_get(properties, "style");
    font.setItalic(style && (style[0] == 'i' || style[0] == 'I'));
    const QFontMetrics metrics(font);

    // A glyph may reach left of its origin, which Qt reports as a negative bearing. A bearing of
    // -3 moves the line right by 3, so the overhang stays inside the picture.
    auto leftOverhang = [&](const QString& line) {
        return line.isEmpty() ? 0 : std::max(0, -metrics.leftBearing(line.front()));
    };
    auto widthOf = [&](const QString& line) {
        int width = metrics.horizontalAdvance(line);
        if (!line.isEmpty())
            width += leftOverhang(line) + std::max(0, -metrics.rightBearing(line.back()));
        return width;
    };
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, widthOf(line));

    // The pen is centred on the contour, so half of the outline lies outside the glyph. Outline 4
    // and pad 10 give a margin of 12 on each side.
    const int offset = mlt_properties_get_int(properties, "outline") / 2 + mlt_properties_get_int(properties, "pad");
    const char* align = mlt_properties_get(properties, "align");
    const char a = align ? align[0] : 'l';
    // addText places text by its baseline, not its top, hence the ascent.
    int y = metrics.ascent() + offset;
    for (const QString& line : lines) {
        // The first letter of "align" decides, and other letters mean left. With a widest line of
        // 100, a line of 60 moves by 20 when centred and by 40 when right-aligned.
        int x = offset + leftOverhang(line);
        if (a == 'c' || a == 'C')
            x += (widest - widthOf(line)) / 2;
        else if (a == 'r' || a == 'R')
            x += widest - widthOf(line);
        path->addText(x, y, font, line);
        y += metrics.lineSpacing();
    }
    // A widest line of 100 with a margin of 12 gives 124; two lines spaced 50 apart give a height
    // of 100 + 2 + 24 = 126. Empty text without a margin measures 0, and a QImage cannot have zero
    // width.
    const int width = widest + 2 * offset;
    mlt_properties_set_int(properties, "meta.media.width", width > 0 ? width : 1);
    mlt_properties_set_int(properties, "meta.media.height",
                           metrics.lineSpacing() * int(lines.size()) + 2 + 2 * offset);
}

int producer_get_image(mlt_frame frame, uint8_t** buffer, mlt_image_format* format, int* width, int* height, int)
{
    mlt_properties frameProperties = MLT_FRAME_PROPERTIES(frame);
    auto producer = static_cast<mlt_producer>(mlt_properties_get_data(frameProperties, "_producer_qtext", nullptr));
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    // The picture is shared by every frame: draw and copy it one frame at a time.
    mlt_service_lock(MLT_PRODUCER_SERVICE(producer));

    auto* image = static_cast<QImage*>(mlt_properties_get_data(properties, "_qimg", nullptr));
    const int mediaWidth = mlt_properties_get_int(properties, "meta.media.width");
    const int mediaHeight = mlt_properties_get_int(properties, "meta.media.height");
    const int rescaleWidth = mlt_properties_get_int(frameProperties, "rescale_width");
    const int rescaleHeight = mlt_properties_get_int(frameProperties, "rescale_height");
    // The rescale size counts when both sides are at least 1; otherwise the picture keeps its
    // natural size.
    const QSize wanted = rescaleWidth >= 1 && rescaleHeight >= 1 ? QSize(rescaleWidth, rescaleHeight)
                                                                 : QSize(mediaWidth, mediaHeight);
    const char* pathSignature = mlt_properties_get(frameProperties, "_path_sig");
    const char* imageSignature = mlt_properties_get(properties, "_img_sig");
    // The producer holds the signature of the drawn picture, the frame that of its own layout.
    // While they match, frames share one drawing and a different size is the remaining reason to
    // redraw.
    bool render = !imageSignature || !pathSignature || std::strcmp(imageSignature, pathSignature) != 0;
    if (render)
        mlt_properties_set(properties, "_img_sig", pathSignature);
    else
        render = image->size() != wanted;

    if (render) {
        QSize size(mediaWidth, mediaHeight);
        double sx = 1.0, sy = 1.0;
        // The path is in natural-size coordinates, so the painter is scaled instead: 400x100
        // requested as 200x50 gives 0.5 for both factors. The sides scale separately, so another
        // aspect stretches the text.
        if (!(rescaleWidth < 1 || rescaleHeight < 1 || (rescaleWidth == mediaWidth && rescaleHeight == mediaHeight))) {
            size = QSize(rescaleWidth, rescaleHeight);
            sx = double(rescaleWidth) / mediaWidth;
            sy = double(rescaleHeight) / mediaHeight;
        }
        *image = QImage(size, QImage::Format_ARGB32);
        // QImage is null when its memory could not be allocated. Its size is then 0x0, which
        // differs from the wanted size, so the next request tries again.
        if (!image->isNull()) {
            const QColor background = colourOf(frameProperties, "_bgcolour");
            // A new QImage has undefined pixels until it is filled.
            image->fill(background);
            const int outline = mlt_properties_get_int(frameProperties, "_outline");
            QPainter painter(image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            painter.scale(sx, sy);
            QPen pen(outline ? colourOf(frameProperties, "_olcolour") : background);
            pen.setWidth(outline);
            painter.setPen(pen);
            painter.setBrush(QBrush(colourOf(frameProperties, "_fgcolour")));
            if (auto* path = static_cast<QPainterPath*>(mlt_properties_get_data(frameProperties, "_qpath", nullptr)))
                painter.drawPath(*path);
        }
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
        // Format_ARGB32 is not premultiplied, so the colours are copied unchanged and just
        // reordered. Alpha goes both into the fourth byte and into the separate plane.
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
    // The shared picture has been copied; the rest touches this frame's own data.
    mlt_service_unlock(MLT_PRODUCER_SERVICE(producer));

    // From here the frame owns both buffers and releases them to the pool; the caller's pointer is
    // borrowed from it.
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
    auto* path = static_cast<QPainterPath*>(mlt_properties_get_data(properties, "_qpath", nullptr));
    const char* pathSignature = mlt_properties_get(properties, "_path_sig");
    // buildPath also refreshes the media size that producer_get_image reads, so path and size
    // change together.
    if (!pathSignature || signature != pathSignature) {
        mlt_properties_set(properties, "_path_sig", signature.c_str());
        buildPath(properties, path);
    }

    // A copy, because the producer's path may be rebuilt before this frame's image is requested.
    mlt_properties_set_data(frameProperties, "_qpath", new QPainterPath(*path), 0, close_qpath, nullptr);
    mlt_properties_set(frameProperties, "_path_sig", signature.c_str());
    mlt_properties_set(frameProperties, "_bgcolour", mlt_properties_get(properties, "bgcolour"));
    mlt_properties_set(frameProperties, "_fgcolour", mlt_properties_get(properties, "fgcolour"));
    mlt_properties_set(frameProperties, "_olcolour", mlt_properties_get(properties, "olcolour"));
    mlt_properties_set(frameProperties, "_outline", mlt_properties_get(properties, "outline"));
    // Stored without a destructor: the frame borrows the producer and must not free it.
    mlt_properties_set_data(frameProperties, "_producer_qtext", producer, 0, nullptr, nullptr);
    mlt_properties_set_int(frameProperties, "format", mlt_image_rgba);
    mlt_properties_set_int(frameProperties, "progressive", 1);
    // An unset property reads as 0, which gives square pixels.
    const double forced = mlt_properties_get_double(properties, "force_aspect_ratio");
    mlt_properties_set_double(frameProperties, "aspect_ratio", forced > 0 ? forced : 1.0);

    // Must come before mlt_producer_prepare_next, which moves the producer's position on.
    mlt_frame_set_position(*frame, mlt_producer_position(producer));
    mlt_frame_push_get_image(*frame, producer_get_image);
    mlt_producer_prepare_next(producer);
    return 0;
}

void producer_close(mlt_producer producer)
{
    // Cleared first, or mlt_producer_close would call this function again.
    producer->close = nullptr;
    mlt_producer_close(producer);
    std::free(producer);
}

// The text of a literal argument: "+Hello~World.txt" gives "Hello\nWorld".
std::string literalText(const char* arg)
{
    std::string text(arg + 1);
    // Handles the form with a directory: "dir/+Text.txt" is cut to "Text.txt".
    const size_t marker = text.find("/+");
    if (marker != std::string::npos)
        text = text.substr(marker + 2);
    // The last dot counts, so "+v1.2.txt" gives "v1.2" but "+v1.2" gives "v1".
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
    // Set before the argument is looked at, so that its text replaces the default one.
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
                // One final line break is dropped, as it would add an empty line to the picture's
                // height.
                if (read.data.endsWith('\n'))
                    read.data.chop(1);
                mlt_properties_set(properties, "text", read.data.constData());
            } else {
                // The producer is still created and shows the default text.
                qWarning().noquote() << "Text file not read:" << arg << read.error;
            }
        } else {
            mlt_properties_set(properties, "text", literalText(arg).c_str());
        }
    }

    // Both objects must exist before the first frame, since the callbacks use them without a null
    // check. The properties own them and delete them on close.
    mlt_properties_set_data(properties, "_qimg", new QImage(), 0, close_qimg, nullptr);
    mlt_properties_set_data(properties, "_qpath", new QPainterPath(), 0, close_qpath, nullptr);
    producer->get_frame = producer_get_frame;
    producer->close = reinterpret_cast<mlt_destructor>(producer_close);
    return producer;
}
