#include "engines/TaskWeight.h"

#include "engines/PictureFile.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

// What MLT's media producer of a clip takes once opened (bench_weighing:
// clips of 160 x 90 to 3840 x 2160): kB and microseconds of a core for the
// producer, and for each pixel of its picture; a byte of index for so many
// of the file.
constexpr double kClipKb = 400;
constexpr double kClipUs = 10000;
constexpr double kClipBytesPerPixel = 0.1;
constexpr double kClipNsPerPixel = 18;
constexpr double kClipIntraNsPerPixel = 6;
// A clip whose picture's parameters its header tells (HEVC: its parameter
// sets in the container) has no picture decoded to open it (bench_weighing
// --parts: a 4K HEVC clip of 10 bits 6 to 14 ms, probe and producer).
constexpr double kClipHeaderNsPerPixel = 1;
constexpr double kClipBytesPerIndexByte = 2000;
// The row's picture of a clip is its key frame nearest the middle, decoded
// alone and scaled: the file's header and index read again, the decoder's
// picture and its pool (up to 3 bytes a pixel at 10 bits), and the time of
// a key frame a pixel (bench_weighing: camera H.264 and HEVC, 1080p to 4K).
constexpr double kKeyFrameKb = 2048;
constexpr double kKeyFrameBytesPerPixel = 3;
constexpr double kKeyFrameUs = 5000;
constexpr double kKeyFrameNsPerPixel = 15;
constexpr double kKeyFrameBytesPerIndexByte = 20000;

// What each kind of service takes once opened and shown, as
// bench_hostile_project measures it on a small clip: kB held, and
// microseconds of a core.
struct ServiceWeight
{
    const char* element;
    const char* service;  // "*": the element's others
    int kb;
    int us;
};

const std::vector<ServiceWeight>& serviceWeights()
{
    static const std::vector<ServiceWeight> weights{
        // Before its file is probed (weighClip once it is).
        {"producer", "avformat*", kUnprobedClipKb, kUnprobedClipUs},
        {"producer", "pixbuf", 20, 1000},  // and its picture
        {"producer", "*", 10, 600},
        {"playlist", "*", 40, 600},
        {"tractor", "*", 30, 400},
        {"multitrack", "*", 30, 400},
        // At the peak of a project opening: about 70 kB.
        {"transition", "mix", 90, 600},
        // What each keeps once it has drawn (bench_weighing: 2.0 to 2.3 MB a
        // "luma", 1.2 MB a "frei0r.cairoblend", whatever the frame).
        {"transition", "luma", 2400, 400},
        {"transition", "Fenra.luma", 2400, 400},
        {"transition", "qtblend", 1300, 400},
        // Of a project's opening (bench_weighing): 0.3 ms a "mix", 0.8 ms a
        // "frei0r.cairoblend", on a machine at twice the load of its cores.
        {"transition", "frei0r.cairoblend", 1300, 1600},
        {"transition", "*", 15, 400},
        {"filter", "text", 160, 2500},
        {"filter", "avfilter.*", 15, 600},
        {"filter", "*", 20, 300},
    };
    return weights;
}

// A picture is decoded whole, to 8 bits a channel: about 5 bytes a pixel at
// the peak (4 held in MLT's picture cache), and the time to convert each
// pixel and to read each byte its header declares (16 bits a channel read
// twice the bytes of 8).
constexpr qint64 kPictureBytesPerPixel = 5;
constexpr qint64 kPictureNsPerPixel = 150;
constexpr qint64 kPictureNsPerByte = 15;

// What a service draws on each frame it acts on, at the frame's size: the
// pictures it makes or copies, held until the frame is let go, in bytes a
// pixel of the frame at the peak, and the nanoseconds of a core a pixel.
// Services of sound, or that set properties only, draw nothing.
// Measured by bench_weighing (frames of 1920 x 1080 to 8192 x 8192).
struct PictureDrawing
{
    const char* element;
    const char* service;  // "*": a prefix
    double bytesPerPixel;
    double nsPerPixel;
};

const std::vector<PictureDrawing>& pictureDrawings()
{
    static const std::vector<PictureDrawing> drawings{
        // A clip's picture scaled to the frame and converted, and its copies
        // (the decoding itself weighs by the clip's file: weighClipPicture).
        {"producer", "avformat*", 14, 100},
        {"producer", "color", 9, 10},
        {"producer", "colour", 9, 10},
        {"producer", "pixbuf", 14, 100},
        // The background it makes and the picture it is given turned onto it.
        {"filter", "affine", 12, 90},
        {"filter", "avfilter.hflip", 4, 10},
        {"filter", "Fenra.fullPixType", 4, 8},
        {"filter", "brightness", 0, 5},
        {"filter", "Fenra.fullcolor", 0, 4},
        {"filter", "Fenra.tracker", 0, 4},
        // The picture of the track below, laid under the one above.
        {"transition", "luma", 2, 50},
        {"transition", "Fenra.luma", 2, 50},
        {"transition", "qtblend", 4, 50},
        {"transition", "frei0r.cairoblend", 4, 50},
    };
    return drawings;
}

// MLT's text filter draws its text with the pango producer, at the text's
// own size whatever the frame: its picture is held as pango draws it, as
// the producer's RGBA copy with its alpha and as the frame's copy, and
// scaled into the filter's rectangle. Measured (1920 x 1080, 48 px, from
// 0.1 to 62 Mpx): about 6 bytes a pixel at the peak, 30 to 45 ns a pixel,
// 100 ns more outlined; 45 bytes and 1.5 us a character laid out, and
// 3.5 ns more for each character of the text on each line (a text of
// 1,000 lines of 1,000 characters 4.4 s, on a picture of 0.8 Mpx). Laid
// over the frame, each filter takes half a byte a pixel of the frame more.
// Of the processor time of a project's opening (bench_weighing: a picture
// of 8.5 Mpx 13 ns a pixel, 21 Mpx 7 ns, frame included; 32 filters of a
// two-line caption on 1920 x 1080 0.45 s, at most 7 ns a pixel of the
// frame each), the figures below are about twice.
constexpr double kTextFrameBytesPerPixel = 1;
constexpr double kTextFrameNsPerPixel = 8;
constexpr double kTextPictureBytesPerPixel = 8;
constexpr double kTextPictureNsPerPixel = 30;
constexpr double kOutlinedTextNsPerPixel = 200;
constexpr double kTextBytesPerChar = 64;
constexpr double kTextNsPerChar = 3000;
constexpr double kTextNsPerCharAndLine = 6;
// A line is at most 1.5 times the text's size high (the installed fonts'
// ascent and descent: up to 1.45 times, Noto CJK).
constexpr double kTextLineHeight = 1.5;
constexpr qint64 kTextCharsPerMs = 100000;
// HarfBuzz looks back over every mark of a cluster for its base: a run of
// marks (and format characters between them) takes time with its square,
// 6.6 ns a pair of its marks measured (80,000 marks on one letter: 21 s).
constexpr double kTextNsPerMarkPair = 10;
// Pango cuts a text into runs of one direction and one script, and HarfBuzz
// shapes each apart; laying them out takes time with the square of their
// number (a text that changes direction or script at every character:
// 320,000 runs 80 s, 160,000 runs 23 s, 0.8 to 0.9 ns a pair).
constexpr double kTextNsPerRunPair = 1.2;
// Each run is an item of its own, its glyphs shaped apart: about 800 bytes
// (a text of 100,000 runs held 82 MB more).
constexpr double kTextBytesPerRun = 1024;

// How wide a printable ASCII glyph may be, in thousandths of an em, over
// every face installed (DejaVu and Noto CJK, any weight and style): its
// advance or its ink, whichever reaches further.
constexpr short kAsciiMilliEms[95] = {
        602, 602, 602, 838, 696, 1002, 903, 602, 602, 602, 602, 838, 602, 602, 602, 602,
        696, 696, 696, 696, 696, 696, 696, 696, 696, 696, 602, 602, 838, 838, 838, 602,
        1007, 788, 845, 796, 867, 774, 769, 854, 972, 602, 602, 903, 703, 1132, 946, 871,
        776, 871, 837, 722, 805, 923, 861, 1206, 813, 810, 761, 602, 602, 602, 838, 603,
        626, 675, 716, 609, 725, 678, 620, 716, 727, 602, 602, 716, 602, 1058, 727, 687,
        716, 716, 602, 602, 602, 727, 679, 927, 671, 688, 602, 712, 602, 712, 838,
};

// How wide a glyph of `c` may be, in ems of the text's size, over the fonts
// fontconfig may pick (DejaVu, Noto CJK), any weight and style, laid
// across or, as a family's gravity turns it, along the line (up to 1.16):
// printable ASCII as above; CJK 1; most others up to 1.16, weighed 1.25; the
// ranges below up to 1.81 and 2.61 (U+2E3B). A glyph no font has is a
// box of its code's digits, half an em.
double glyphEms(char32_t c, bool turned)
{
    // Turned along the line, a glyph advances by its height.
    if (!turned && c >= 0x20 && c <= 0x7E)
        return kAsciiMilliEms[c - 0x20] / 1000.0;
    struct Range
    {
        char16_t first;
        char16_t last;
        double ems;
    };
    static constexpr Range kWide[] = {
        {0x0152, 0x0153, 2},   {0x01A2, 0x01F6, 2},   {0x02A3, 0x02A5, 2},   {0x0409, 0x053D, 2},
        {0x0633, 0x0638, 2},   {0x069A, 0x06AB, 2},   {0x0EDC, 0x0EDD, 2},   {0x10A5, 0x10A7, 2},
        {0x142B, 0x142E, 2},   {0x14C9, 0x1524, 2},   {0x155B, 0x1596, 2},   {0x166F, 0x1699, 3},
        {0x1F1A, 0x1FCB, 2},   {0x2030, 0x2031, 3},   {0x20A7, 0x20AF, 2},   {0x2100, 0x2182, 3},
        {0x222C, 0x2230, 2},   {0x22D8, 0x22D9, 2},   {0x2322, 0x232B, 2},   {0x23B2, 0x23B3, 2},
        {0x25EF, 0x260F, 2},   {0x26A2, 0x26A4, 2},   {0x27D8, 0x27FF, 2},   {0x2A0C, 0x2A0C, 2},
        {0x2B33, 0x2B33, 2},   {0x2C72, 0x2C73, 2},   {0x2E3A, 0x2E3B, 3},   {0xA64C, 0xA699, 2},
        {0xA732, 0xA74F, 2},   {0xA7FF, 0xA7FF, 2},   {0xF40A, 0xF40A, 2},   {0xFB13, 0xFB17, 2},
        {0xFB6A, 0xFB6F, 2},   {0xFEB1, 0xFED2, 2},
    };
    if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x3FFFF))
        return 1;
    if (c > 0xFFFF)
        return 1.25;
    const auto* it = std::lower_bound(std::begin(kWide), std::end(kWide), char16_t(c),
                                      [](const Range& r, char16_t v) { return r.last < v; });
    return it != std::end(kWide) && it->first <= c ? it->ems : 1.25;
}

// The runs pango lays a text out in, counted as it cuts them: where the
// direction changes (a letter of the other direction, a number among
// right-to-left letters, a mark of embedding or isolation) or the script
// does (characters common to all scripts, and marks, go with the run they
// stand in).
struct TextRuns
{
    enum Direction : char { None, Left, Right, Number };
    qint64 count = 0;
    Direction direction = None;
    QChar::Script script = QChar::Script_Common;

    void add(char32_t c)
    {
        bool cut = count == 0;
        switch (QChar::direction(c)) {
        case QChar::DirL:
            cut = cut || (direction != None && direction != Left);
            direction = Left;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            cut = cut || (direction != None && direction != Right);
            direction = Right;
            break;
        case QChar::DirEN:
        case QChar::DirAN:
            // Numbers take a level of their own among right-to-left letters.
            if (direction == Right || direction == Number) {
                cut = cut || direction == Right;
                direction = Number;
            }
            break;
        case QChar::DirLRE:
        case QChar::DirRLE:
        case QChar::DirLRO:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            cut = true;
            break;
        default:
            if (direction == Number)
                direction = Right;
            break;
        }
        // A script no font has is a run as any other (a code point of no
        // script at all goes with the run it stands in: measured, it costs
        // nothing more).
        const QChar::Script own = QChar::script(c);
        if (own != QChar::Script_Common && own != QChar::Script_Inherited && own != QChar::Script_Unknown) {
            cut = cut || (script != QChar::Script_Common && script != own);
            script = own;
        }
        if (cut)
            ++count;
    }
};

} // namespace

int textPixels(const QString& size, double fps)
{
    // The pango producer reads its "size" as MLT reads an int ("0x" hex,
    // "#" colours, time codes, else the leading digits, in 32 bits), and
    // hands pango 1024 times it, in 32 bits too.
    const qint64 read = framesOf(size, fps);
    if (read < 0 || read > kMaxTaskPictureSide)
        return -1;
    // Of a size of 0 pango takes its own default.
    return read == 0 ? 48 : int(read);
}

void weighTextDrawing(const TextFilterValues& values, double fps, int width, int height, int* kb, int* us)
{
    *kb = 0;
    *us = 0;
    const QString& argument = values.argument;
    // MLT's text filter draws nothing of an empty text.
    if (argument.isEmpty())
        return;
    constexpr int most = std::numeric_limits<int>::max();
    const int pixels = textPixels(values.size, fps);
    // Around the text: "pad" pixels each side (one when 0). A negative pad
    // makes the producer write before its picture, one past the largest
    // picture leaves it none: neither is drawn.
    const qint64 padRead = framesOf(values.pad, fps);
    const qint64 padding = std::max<qint64>(1, padRead);
    if (pixels < 0 || padRead < 0 || padding > kMaxTaskPictureSide) {
        *kb = most;
        *us = most;
        return;
    }
    const int outlineWidth =
        int(std::clamp<qint64>(std::abs(framesOf(values.outline, fps)), 0, kMaxTaskPictureSide));
    // Pango starts a line at each line feed, carriage return (a pair once),
    // line and paragraph separator. The text is walked by code points: a
    // run of marks goes on across a mark beyond U+FFFF (U+E0100), which
    // HarfBuzz shapes in the same cluster.
    // A family may name a gravity ("Sans East"), which turns the glyphs.
    static const QRegularExpression gravity(
        QStringLiteral("(^|[\\s,])(north|south|east|west|rotated-left|rotated-right|upside-down|not-rotated)($|[\\s,])"),
        QRegularExpression::CaseInsensitiveOption);
    const bool turned = gravity.match(values.family).hasMatch();
    qint64 lines = 1;
    double longest = 0;
    double line = 0;
    qint64 marks = 0;
    double markPairs = 0;
    qint64 chars = 0;
    char32_t previous = 0;
    TextRuns runs;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        char32_t c = argument.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < argument.size() && argument.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), argument.at(++i).unicode());
        ++chars;
        if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) {
            if (!(c == U'\n' && previous == U'\r'))
                ++lines;
            line = 0;
        } else {
            // A tab reaches the next of pango's stops, 8 spaces apart.
            longest = std::max(longest, line += c == U'\t' ? 8 * 1.25 : glyphEms(c, turned));
        }
        const QChar::Category category = QChar::category(c);
        const bool marking = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing || category == QChar::Other_Format;
        marks = marking ? marks + 1 : 0;
        markPairs += double(marks);
        runs.add(c);
        previous = c;
    }
    // A glyph's overhang, the outline and pango's rounding at the edges.
    const double w = longest * pixels + pixels + 2.0 * outlineWidth + 2.0 * padding + 4;
    const double h = double(lines) * (kTextLineHeight * pixels + 1) + 2.0 * outlineWidth + 2.0 * padding + 4;
    // The picture is drawn at the text's size, whatever the frame.
    const double drawn = w * h;
    const double frame = double(std::max(1, width)) * std::max(1, height);
    *kb = int(std::min<double>(most, (drawn * kTextPictureBytesPerPixel + frame * kTextFrameBytesPerPixel
                                      + double(chars) * kTextBytesPerChar + double(runs.count) * kTextBytesPerRun)
                                         / 1024));
    const double ns = drawn * (outlineWidth > 0 ? kOutlinedTextNsPerPixel : kTextPictureNsPerPixel)
        + frame * kTextFrameNsPerPixel + double(chars) * (kTextNsPerChar + kTextNsPerCharAndLine * double(lines))
        + markPairs * kTextNsPerMarkPair + double(runs.count) * double(runs.count) * kTextNsPerRunPair;
    *us = int(std::min<double>(most, ns / 1000));
}

void weighService(const QString& element, const QString& service, const QString& resource, TaskCounts& counts)
{
    for (const ServiceWeight& w : serviceWeights()) {
        if (element != QLatin1String(w.element) || !nameMatches(w.service, service))
            continue;
        qint64 kb = w.kb;
        qint64 us = w.us;
        if (service == QLatin1String("pixbuf") && !resource.isEmpty()) {
            const PictureHeader header = pictureHeader(resource);
            if (!header.size.isEmpty()) {
                const qint64 pixels = qint64(header.size.width()) * header.size.height();
                kb += pixels * kPictureBytesPerPixel / 1024;
                us += pixels * (kPictureNsPerPixel + std::max(8, header.bits) / 8 * kPictureNsPerByte) / 1000;
            }
        }
        constexpr qint64 most = std::numeric_limits<int>::max();
        counts.weightKb = int(std::min(most, counts.weightKb + kb));
        counts.weightUs = int(std::min(most, counts.weightUs + us));
        return;
    }
}


void weighPictureDrawing(const QString& element, const QString& service, int width, int height, int* kb, int* us)
{
    *kb = 0;
    *us = 0;
    const double pixels = double(std::max(1, width)) * std::max(1, height);
    for (const PictureDrawing& d : pictureDrawings()) {
        if (element == QLatin1String(d.element) && nameMatches(d.service, service)) {
            *kb = int(pixels * d.bytesPerPixel / 1024);
            *us = int(pixels * d.nsPerPixel / 1000);
            return;
        }
    }
}

namespace {

// How much more a picture of `codec` takes to decode than one of H.264 (what
// the figures a pixel are of): HEVC, VP9 and AV1 take three to four times
// as long (bench_weighing: a 4K HEVC clip of 10 bits).
double decodeFactor(const QString& codec)
{
    static const QSet<QString> heavier{"hevc", "av1", "vp9"};
    return heavier.contains(codec) ? 4 : 1;
}

} // namespace

void weighClip(const ClipFile& file, int* kb, int* us)
{
    // MLT's media producer opens its file and reads its streams' parameters,
    // decoding a few of its pictures, then lets the decoder go: time with
    // the picture's pixels, memory little beyond its index. A decoder of
    // pictures each whole in themselves (intra-only) reads one; H.264's
    // order of pictures is guessed from a few more (FFmpeg decodes them to
    // tell its delay); HEVC's parameters are all in its header, and none is
    // decoded.
    const double pixels = double(std::max(0, file.width)) * std::max(0, file.height);
    static const QSet<QString> intra{"mjpeg", "prores", "dnxhd", "ffv1", "huffyuv", "utvideo", "rawvideo", "png",
                                     "qtrle", "v210", "jpeg2000"};
    const double nsPerPixel = file.codec == QLatin1String("hevc") ? kClipHeaderNsPerPixel
        : intra.contains(file.codec)                              ? kClipIntraNsPerPixel
                                                                  : kClipNsPerPixel * decodeFactor(file.codec);
    *kb = int(std::min<double>(std::numeric_limits<int>::max(),
                               kClipKb + pixels * kClipBytesPerPixel / 1024 + double(file.bytes) / kClipBytesPerIndexByte / 1024));
    *us = int(std::min<double>(std::numeric_limits<int>::max(), kClipUs + pixels * nsPerPixel / 1000));
}

void weighClipPicture(const ClipFile& file, int* kb, int* us)
{
    // One frame decoded, however far apart its key frames lie.
    const double pixels = double(std::max(0, file.width)) * std::max(0, file.height);
    *kb = int(std::min<double>(std::numeric_limits<int>::max(), kKeyFrameKb + pixels * kKeyFrameBytesPerPixel / 1024));
    *us = int(std::min<double>(std::numeric_limits<int>::max(),
                               kKeyFrameUs + pixels * kKeyFrameNsPerPixel * decodeFactor(file.codec) / 1000
                                   + double(file.bytes) / kKeyFrameBytesPerIndexByte));
}

qint64 propertyJoinUs(const QString& value)
{
    if (propertyForm(value) != PropertyForm::AttributeAndSections)
        return 0;
    // The attribute is the longest head within its bytes; each section of
    // the rest, each "]]>" split and each carriage return (a reference and
    // the section after it) is one more piece, and each piece copies what
    // was read before it: about 0.13 ns a byte.
    const QByteArray bytes = value.toUtf8();
    const QByteArray rest = bytes.mid(kMaxAttributeBytes);
    const qint64 pieces = 1 + rest.size() / kMaxSectionBytes + 1 + rest.count("]]>") + 2LL * rest.count('\r');
    return pieces * bytes.size() / 8000;
}

qint64 taskMemoryKb(const TaskCounts& counts)
{
    // Text beyond what its services and entries are written with is a long
    // property, which the reader copies a few times over.
    const qint64 loose = std::max<qint64>(0, counts.text - 2000LL * (counts.services + counts.entries));
    return 250 + 30LL * counts.entries + counts.weightKb + 30LL * counts.filtersAtOnce + loose * 24 / 1024
        + counts.drawnKb;
}

qint64 taskOpenMs(const TaskCounts& counts)
{
    // Opening draws one frame, its picture.
    return 6 + counts.entries / 2 + counts.weightUs / 1000 + counts.text / kTextCharsPerMs + counts.drawnUs / 1000;
}

