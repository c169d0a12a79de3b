// Draws the built-in material library installed beside the program: four
// corner stickers, two full-screen light overlays and a looping chord.
// Usage: fenra_make_remix_media <folder>; writes PNG_TT/, PNG_FILL/, MP3/.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The fill is needed because a new QImage holds uninitialised pixels.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Places points * 2 corners at equal angles, alternating between the outer and inner radius. The
// first lies straight up, since y grows downwards. For the star sticker, 5 points give 10 corners
// 36 degrees apart: corner 0 at (100, 16), corner 5 on the inner radius at (100, 144).
QPainterPath star(QPointF c, double outer, double inner, int points)
{
    QPainterPath path;
    for (int i = 0; i < points * 2; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = -M_PI / 2 + i * M_PI / points;
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        // The first corner must start the path; a lineTo there would draw a line from the origin.
        i ? path.lineTo(p) : path.moveTo(p);
    }
    path.closeSubpath();
    return path;
}

// Four curves run from the bottom tip up the left side to the notch and back down the right, with
// control points mirrored about the middle. In the sticker's box of 180 at (10, 10) the tip is at
// (100, 172) and the notch at (100, 64). The last curve ends at the start, so the outline is
// closed.
QPainterPath heart(QRectF box)
{
    const double w = box.width();
    const double h = box.height();
    const QPointF o = box.topLeft();
    QPainterPath path;
    path.moveTo(o + QPointF(w / 2, h * 0.9));
    path.cubicTo(o + QPointF(w * 0.05, h * 0.6), o + QPointF(w * 0.0, h * 0.2), o + QPointF(w * 0.28, h * 0.15));
    path.cubicTo(o + QPointF(w * 0.42, h * 0.12), o + QPointF(w * 0.5, h * 0.25), o + QPointF(w / 2, h * 0.3));
    path.cubicTo(o + QPointF(w * 0.5, h * 0.25), o + QPointF(w * 0.58, h * 0.12), o + QPointF(w * 0.72, h * 0.15));
    path.cubicTo(o + QPointF(w * 1.0, h * 0.2), o + QPointF(w * 0.95, h * 0.6), o + QPointF(w / 2, h * 0.9));
    return path;
}

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The pen is centred on the outline, so 5 of its 10 pixels lie outside it. A shape needs that
// margin to the canvas edge: the diamond's top corner at y = 12 is painted up to y = 7.
void stroked(QPainter& p, const QPainterPath& path, const QColor& fill)
{
    p.setPen(QPen(QColor(255, 255, 255), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(path);
}

bool stickers(const QString& dir)
{
    // Results are gathered with &=, so a failed sticker does not stop the others and each failure
    // is printed.
    bool ok = true;
    {
        QImage image = canvas(200, 200);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        stroked(p, star(QPointF(100, 106), 90, 38, 5), QColor(255, 196, 40));
        // Painting is ended before the image is saved; the painter's destructor would run only
        // after the save.
        p.end();
        ok &= save(image, dir + QStringLiteral("/star.png"));
    }
    {
        QImage image = canvas(200, 200);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        stroked(p, heart(QRectF(10, 10, 180, 180)), QColor(240, 80, 120));
        p.end();
        ok &= save(image, dir + QStringLiteral("/heart.png"));
    }
    {
        QImage image = canvas(200, 200);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QRadialGradient g(QPointF(80, 80), 100);
        g.setColorAt(0, QColor(150, 220, 255));
        g.setColorAt(1, QColor(40, 110, 220));
        QPainterPath circle;
        circle.addEllipse(QPointF(100, 100), 88, 88);
        stroked(p, circle, QColor(40, 110, 220));
        // The radius of 83 is the outline's 88 less half the pen, so the gradient fills the disc
        // up to the white ring without covering it.
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QPointF(100, 100), 83, 83);
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QPointF(72, 70), 20, 14);
        p.end();
        ok &= save(image, dir + QStringLiteral("/bubble.png"));
    }
    {
        QImage image = canvas(200, 200);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath diamond;
        diamond.moveTo(100, 12);
        diamond.lineTo(186, 100);
        diamond.lineTo(100, 188);
        diamond.lineTo(14, 100);
        diamond.closeSubpath();
        stroked(p, diamond, QColor(70, 200, 140));
        p.end();
        ok &= save(image, dir + QStringLiteral("/diamond.png"));
    }
    return ok;
}

// Black adds nothing in the additive blend: the light lies where it is drawn.
bool overlays(const QString& dir)
{
    bool ok = true;
    {
        QImage image(640, 360, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        QRadialGradient warm(QPointF(40, 30), 420);
        warm.setColorAt(0, QColor(255, 170, 80));
        warm.setColorAt(0.5, QColor(120, 50, 20));
        warm.setColorAt(1, QColor(0, 0, 0));
        p.fillRect(image.rect(), warm);
        // From here colours are added channel by channel, up to 255, so the cool light joins the
        // warm one instead of replacing it. Past its radius the gradient stays black and changes
        // nothing.
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        QRadialGradient cool(QPointF(620, 350), 300);
        cool.setColorAt(0, QColor(60, 90, 200));
        cool.setColorAt(1, QColor(0, 0, 0));
        p.fillRect(image.rect(), cool);
        p.end();
        ok &= save(image, dir + QStringLiteral("/light_leak.png"));
    }
    {
        QImage image(640, 360, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        for (int i = 0; i < 3; ++i) {
            // Each beam is brightest in the middle of its gradient: x = 170 for the first, then
            // 370 and 570. The rectangle is wider than the gradient, but the excess is black and
            // adds nothing.
            QLinearGradient beam(QPointF(120 + i * 200, 0), QPointF(220 + i * 200, 0));
            beam.setColorAt(0, QColor(0, 0, 0));
            beam.setColorAt(0.5, QColor(200 - i * 40, 200, 150 + i * 40));
            beam.setColorAt(1, QColor(0, 0, 0));
            p.save();
            p.translate(0, 0);
            // Moves x by -0.4 * y, slanting the first beam's centre from 170 at the top to 26 at
            // the bottom. The save and restore around it keep the slant from building up from beam
            // to beam.
            p.shear(-0.4, 0);
            p.fillRect(QRectF(100 + i * 200, 0, 140, 360), beam);
            p.restore();
        }
        p.end();
        ok &= save(image, dir + QStringLiteral("/light_beams.png"));
    }
    return ok;
}

// Writes the low byte first whatever the machine's byte order, as WAV requires. Negative samples
// come out in two's complement: -2 gives FE FF.
void put16(QByteArray& out, int v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, int(v & 0xffff));
    put16(out, int(v >> 16));
}

// An A-minor chord swelling twice over eight seconds: every partial and the
// swell repeat exactly, so the music loops without a click.
bool chord(const QString& path)
{
    const int rate = 22050;
    const int seconds = 8;
    const int samples = rate * seconds;
    // Pairs of frequency and amplitude. Whole numbers of hertz complete whole cycles in 8 seconds,
    // for instance 261 * 8 = 2088; a fractional frequency could break the loop. The amplitudes add
    // up to 0.84, so the clamp below does not cut the wave.
    const double partials[][2] = {{220.0, 0.30}, {261.0, 0.20}, {330.0, 0.22}, {440.0, 0.12}};
    QByteArray data;
    data.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (const auto& partial : partials)
            v += partial[1] * std::sin(2 * M_PI * partial[0] * t);
        // The swell goes from 0.10 at 0 s to 1.0 at 2 s, back to 0.10 at 4 s, and then repeats,
        // ending as quietly as it began.
        v *= 0.55 + 0.45 * std::sin(2 * M_PI * 0.25 * t - M_PI / 2);
        put16(data, int(std::lround(std::clamp(v, -1.0, 1.0) * 0.8 * 32767)));
    }
    QByteArray wav("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36. With 176400 samples of 2 bytes it is 352836.
    put32(wav, quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    put32(wav, 16);
    // PCM, one channel, the sample rate, 44100 bytes a second, 2 bytes a frame and 16 bits a
    // sample. The rate, the byte counts and put16 in the loop must change together.
    put16(wav, 1);
    put16(wav, 1);
    put32(wav, rate);
    put32(wav, rate * 2);
    put16(wav, 2);
    put16(wav, 16);
    wav.append("data");
    put32(wav, quint32(data.size()));
    wav.append(data);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const char* sub : {"PNG_TT", "PNG_FILL", "MP3"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    // A set that fails stops the later ones from being drawn, unlike a failure inside a set. The
    // exit code is then 1; 2 is kept for wrong usage.
    const bool ok = stickers(root + QStringLiteral("/PNG_TT")) && overlays(root + QStringLiteral("/PNG_FILL"))
                    && chord(root + QStringLiteral("/MP3/chord.wav"));
    return ok ? 0 : 1;
}
