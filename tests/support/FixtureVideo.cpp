/*
 * Makes short test videos with ffmpeg from a spec and reads videos back for tests to check. A spec
 * becomes one filter graph: a background, then brightness ramp, squares, noise and subtitles, each
 * layer drawn over what the graph holds so far. The whole command, with its temporary paths left
 * out, is hashed into a file name in the cache folder, so a clip is encoded once and later calls
 * get the same path. The making functions report their failures to gtest and return an empty path,
 * so a caller only has to stop. The reading functions report nothing themselves and signal failure
 * through their result: a null image, an empty list, NaN or ok left unset.
 */
#include "support/FixtureVideo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mlt++/MltProfile.h>

namespace fenra::test {

namespace {

// The backslash is doubled before the others are replaced, since the later steps add backslashes
// of their own: "a:b" has to become "a\:b", and the other order would double that new backslash as
// well.
QString escapeFilterPath(QString path)
{
    // Inside a filtergraph ':' and '\' and quotes separate options.
    path.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    path.replace(QLatin1String(":"), QLatin1String("\\:"));
    path.replace(QLatin1String("'"), QLatin1String("\\'"));
    return path;
}

// The first part of the filter graph, left without an output label, so that build() can append
// filters before it closes the chain with [bg]. The sources have no end of their own here, apart
// from the joined shots; the trim in build() sets the clip's length.
QString backgroundGraph(const FixtureVideoSpec& s)
{
    const QString size = QStringLiteral("%1x%2").arg(s.width).arg(s.height);
    const QString rate = QString::number(s.fps);
    switch (s.background) {
    case FixtureBackground::TestSrc2:
        return QStringLiteral("testsrc2=s=%1:r=%2").arg(size, rate);
    // One picture held still: the source is cut to its first frame, that frame is looped without
    // end, and setpts gives copy N the time N/rate. At 25 fps frame 50 is thus at 2 s, and every
    // frame has the same content before encoding.
    case FixtureBackground::Still:
        return QStringLiteral("mandelbrot=s=%1:r=%2:start_scale=0.3,trim=end_frame=1,"
                              "loop=loop=-1:size=1:start=0,setpts=N/(%2*TB)")
            .arg(size, rate);
    case FixtureBackground::Pan:
    case FixtureBackground::TexturePan: {
        // The pan is a window sliding over one wide still picture, so the sign only decides from
        // which end it starts. With width 640, 100 frames and -3 pixels a frame the picture is 942
        // wide and x runs from 300 down to 3; with +3 it runs from 0 to 297. Both stay inside the
        // picture, which the crop needs for an even motion up to the last frame.
        const int speed = std::abs(s.panPixelsPerFrame);
        const int wide = s.width + speed * s.frames + 2;
        // A pan to the left starts at the picture's right end.
        const QString x = s.panPixelsPerFrame >= 0 ? QStringLiteral("n*%1").arg(speed)
                                                   : QStringLiteral("%1-n*%2").arg(speed * s.frames).arg(speed);
        // Colour noise in cells of about 8 px: detail everywhere, as gravel or leaves.
        const QString picture = s.background == FixtureBackground::Pan
            ? QStringLiteral("mandelbrot=s=%1x%2:r=%3:start_scale=0.3").arg(wide).arg(s.height).arg(rate)
            : QStringLiteral("color=c=0x808080:s=%1x%2:r=%5,format=yuv444p,noise=c0s=90:c1s=90:c2s=90:allf=u,"
                             "scale=%3:%4:flags=bicubic")
                  .arg((wide + 7) / 8).arg((s.height + 7) / 8).arg(wide).arg(s.height).arg(rate);
        // The crop works out x anew for each frame from its number n, while width and height stay
        // fixed; this is what moves the looped picture.
        return QStringLiteral("%1,trim=end_frame=1,"
                              "loop=loop=-1:size=1:start=0,setpts=N/(%2*TB),"
                              "crop=w=%3:h=%4:x='%5':y=0")
            .arg(picture, rate).arg(s.width).arg(s.height).arg(x);
    }
    case FixtureBackground::Flat:
        return QStringLiteral("color=c=%1:s=%2:r=%3").arg(s.flatColor, size, rate);
    case FixtureBackground::Bars:
        // Untagged unless tags are asked for: the source marks its frames BT.709.
        return QStringLiteral("smptehdbars=s=%1:r=%2,setparams=colorspace=unknown:color_primaries=unknown:"
                              "color_trc=unknown:range=unknown")
            .arg(size, rate);
    // Red falls from 235 at the left to 195 at the right while blue rises from 200 to 230
    // downwards, so squares of the grid differ slightly by their place. geq evaluates its
    // expressions per pixel, so it runs for one frame only, which is then looped.
    case FixtureBackground::Grid:
        return QStringLiteral("nullsrc=s=%1:r=%2,format=gbrp,geq=r='235-40*X/W':g='225-25*(X+Y)/(W+H)':b='200+30*Y/H',"
                              "trim=end_frame=1,loop=loop=-1:size=1:start=0,setpts=N/(%2*TB),"
                              "drawgrid=w=64:h=64:t=2:c=white")
            .arg(size, rate);
    // Noise in very few pixels, scaled up bicubically, gives slow colour changes without edges. At
    // 640x360 the noise is 11x7 pixels, about one per 64 pixels of the result.
    case FixtureBackground::Smooth:
        return QStringLiteral("color=c=0x787880:s=%1x%2:r=%3,format=yuv444p,noise=c0s=40:c1s=40:c2s=40:allf=u,"
                              "scale=%4:%5:flags=bicubic,trim=end_frame=1,loop=loop=-1:size=1:start=0,setpts=N/(%3*TB)")
            .arg((s.width + 63) / 64 + 1).arg((s.height + 63) / 64 + 1).arg(rate).arg(s.width).arg(s.height);
    case FixtureBackground::Shots: {
        // Each shot a different lavfi picture, joined at the cut frames.
        static const char* const sources[] = {"testsrc2", "smptebars", "mandelbrot", "rgbtestsrc",
                                              "cellauto", "testsrc"};
        // The first frame of each shot, closed by the frame count. A cut that does not lie beyond
        // the one before it and inside the clip is dropped, as it would make an empty shot: 100
        // frames with cuts 30, 30, 120, 60 give 0, 30, 60, 100, so shots of 30, 30 and 40 frames.
        QList<int> bounds;
        bounds << 0;
        for (int c : s.cuts)
            if (c > bounds.last() && c < s.frames)
                bounds << c;
        bounds << s.frames;
        QStringList parts;
        QString labels;
        for (int i = 0; i + 1 < bounds.size(); ++i) {
            const int n = bounds[i + 1] - bounds[i];
            // Every shot starts again at time 0, as concat expects of its inputs and shifts them
            // itself. The seventh shot takes the first picture again, but neighbours always
            // differ, so each cut shows.
            parts << QStringLiteral("%1=s=%2:r=%3,trim=end_frame=%4,setpts=N/(%3*TB)[s%5]")
                         .arg(QLatin1String(sources[i % 6]), size, rate)
                         .arg(n)
                         .arg(i);
            labels += QStringLiteral("[s%1]").arg(i);
        }
        // The separate chains are joined by concat, whose output stays unlabelled like that of the
        // other backgrounds. The fixed pixel format evens out what the different sources deliver.
        return parts.join(QLatin1Char(';')) + QLatin1Char(';') + labels
            + QStringLiteral("concat=n=%1:v=1:a=0,format=yuv420p").arg(bounds.size() - 1);
    }
    }
    // Reached only for a value that none of the cases names, since each case returns.
    return {};
}

} // namespace

// The environment variable goes before the folder set at compile time, and an empty one counts as
// not set. Whether the folder could be made shows in build(), which then cannot make its temporary
// folder there.
QString FixtureVideo::cacheDir()
{
    QString dir = qEnvironmentVariable("FENRA_FIXTURE_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(FENRA_FIXTURE_DIR_DEFAULT);
    QDir().mkpath(dir);
    return dir;
}

// The first of these fonts that is installed, or an empty path. The path is part of the filter
// graph and so of the cache key: another font means another clip.
QString FixtureVideo::fontFile()
{
    static const char* const candidates[] = {
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
        "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
    };
    for (const char* c : candidates)
        if (QFileInfo::exists(QLatin1String(c)))
            return QLatin1String(c);
    return {};
}

QString FixtureVideo::make(const FixtureVideoSpec& spec)
{
    return build(spec, true);
}

// The same clip without its subtitles, to compare with what make() returns for the same spec.
// Unless the spec is lossless, the encoder may also change pixels away from the text a little, so
// such a comparison needs some tolerance.
QString FixtureVideo::clean(const FixtureVideoSpec& spec)
{
    return build(spec, false);
}

// A copy for a test that changes, moves or deletes its video: the path make() returns is shared by
// all tests with the same spec and must stay as it is. QFile::copy does not overwrite, so `path`
// must not exist yet.
QString FixtureVideo::copyTo(const FixtureVideoSpec& spec, const QString& path)
{
    const QString made = make(spec);
    if (made.isEmpty())
        return {};
    if (!QFile::copy(made, path)) {
        ADD_FAILURE() << "cannot copy " << made.toStdString() << " to " << path.toStdString();
        return {};
    }
    return path;
}

// An empty `size` means the spec's own size. The pixels are square, so the display aspect is
// simply width to height, and the frame rate is a whole number over 1.
void FixtureVideo::setProfile(Mlt::Profile& profile, const FixtureVideoSpec& spec, QSize size)
{
    if (size.isEmpty())
        size = QSize(spec.width, spec.height);
    profile.set_width(size.width());
    profile.set_height(size.height());
    profile.set_frame_rate(spec.fps, 1);
    profile.set_sample_aspect(1, 1);
    profile.set_display_aspect(size.width(), size.height());
    profile.set_progressive(1);
}

FixtureVideoSpec FixtureVideo::movingSquare(int frames)
{
    FixtureVideoSpec spec;
    spec.frames = frames;
    spec.background = FixtureBackground::Still;
    spec.square = true;
    spec.squareSpec.dx = 3;
    spec.squareSpec.dy = 1;
    // With a texture the square's plain colour is not used. This one already has an option, so
    // build() joins the size to it with ':' and not '='.
    spec.squareSpec.texture = QStringLiteral("mandelbrot=start_scale=1.5");
    spec.audio = false;
    return spec;
}

// `range` goes into the tags as given: empty leaves the range option out, and "pc" also makes
// build() encode a full-range pixel format, so that tag and picture agree.
FixtureVideoSpec FixtureVideo::colourBars(const QString& range)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 10;
    spec.audio = false;
    spec.background = FixtureBackground::Bars;
    spec.colourTags = {QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709"), range};
    return spec;
}

// The place of the first square at frame n, counted from 0, by the same sums as the overlay in
// build(); the two must change together. For movingSquare() frame 10 is 30 pixels right of and 10
// below the start. A height of 0 means as high as wide. The further squares of the spec are not
// covered.
QRect FixtureVideo::squareAt(const FixtureVideoSpec& spec, int n)
{
    const FixtureSquare& q = spec.squareSpec;
    return QRect(q.x0 + q.dx * n, q.y0 + q.dy * n, q.size, q.height > 0 ? q.height : q.size);
}

// Writes the filter graph and the ffmpeg arguments first and only then looks in the cache, because
// the file name is made from them. Any change to the text of the graph or the arguments therefore
// gives new names, and clips already made are encoded again.
QString FixtureVideo::build(const FixtureVideoSpec& spec, bool withSubtitles)
{
    const QString dir = cacheDir();
    // The temporary folder lies inside the cache folder so that the finished file can be renamed
    // into place on the same file system. It goes away on every return, with the text files and
    // any unfinished video.
    QTemporaryDir work(dir + QStringLiteral("/tmp-XXXXXX"));
    if (!work.isValid()) {
        ADD_FAILURE() << "cannot make a folder in " << dir.toStdString();
        return {};
    }

    QString graph = backgroundGraph(spec);
    const FixtureBrightnessRamp& ramp = spec.brightnessRamp;
    // Off unless `last` lies beyond `first`, which also keeps the division from being by zero.
    // From frame 10 to 20 with an amount of 0.2, frame 15 gets 0.2*5/10 = 0.1, and frames after 20
    // keep 0.2. eval=frame is needed, as eq otherwise works out the value once. Coming before the
    // overlays, the ramp leaves squares and subtitles unchanged.
    if (ramp.first >= 0 && ramp.last > ramp.first) {
        graph += QStringLiteral(",eq=eval=frame:brightness='if(lt(n,%1),0,if(gt(n,%2),%3,%3*(n-%1)/(%2-%1)))'")
                     .arg(ramp.first)
                     .arg(ramp.last)
                     .arg(ramp.amount);
    }
    graph += QStringLiteral("[bg]");
    // The label of the picture as far as it is drawn. Each layer below reads it and puts its own
    // output label here, so a layer can be left out without breaking the chain.
    QString last = QStringLiteral("bg");
    if (spec.square) {
        // Squares are laid in list order, so a later one covers an earlier one where they meet.
        QList<FixtureSquare> squares{spec.squareSpec};
        squares += spec.moreSquares;
        for (int k = 0; k < squares.size(); ++k) {
            const FixtureSquare& q = squares[k];
            const int height = q.height > 0 ? q.height : q.size;
            QString square = QStringLiteral("color=c=%1:s=%2x%3:r=%4").arg(q.color).arg(q.size).arg(height).arg(spec.fps);
            if (!q.texture.isEmpty()) {
                // The first option of a filter follows '=', further ones ':': "mandelbrot" goes on
                // as "mandelbrot=s=...", "mandelbrot=start_scale=1.5" as
                // "mandelbrot=start_scale=1.5:s=...".
                square = q.texture + (q.texture.contains(QLatin1Char('=')) ? QLatin1Char(':') : QLatin1Char('='))
                    + QStringLiteral("s=%1x%1:r=%2,trim=end_frame=1,loop=loop=-1:size=1:start=0,setpts=N/(%2*TB)")
                          .arg(q.size)
                          .arg(spec.fps);
            }
            // An ellipse filling the square, cut out through alpha, with an edge softened over
            // about one pixel. Both distances are scaled so that the shape becomes a circle of
            // radius min(W,H)/2. At 40x40 the corner pixel is 27.6 from the centre: 20-27.6+0.5 is
            // below 0, so it is clear; the middle of the left edge gives 20-19.5+0.5, about 1, so
            // it is opaque.
            if (q.round)
                square += QStringLiteral(",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
                                         "a='255*clip(min(W,H)/2-hypot((X-(W-1)/2)*min(W,H)/W,(Y-(H-1)/2)*min(W,H)/H)+0.5,0,1)'");
            // The first square keeps its labels: the cache key of a clip with one square stays.
            const QString in = k == 0 ? QStringLiteral("sq") : QStringLiteral("sq%1").arg(k);
            const QString out = k == 0 ? QStringLiteral("vsq") : QStringLiteral("vsq%1").arg(k);
            graph += QStringLiteral(";%1[%7];[%2][%7]overlay=x='%3+%4*n':y='%5+%6*n':"
                                    "eof_action=repeat:shortest=0[%8]")
                         .arg(square)
                         .arg(last)
                         .arg(q.x0)
                         .arg(q.dx)
                         .arg(q.y0)
                         .arg(q.dy)
                         .arg(in, out);
            last = out;
        }
    }
    // Laid over background and squares but below the subtitles, so the letters themselves get no
    // noise. The 't' flag makes it change from frame to frame.
    if (spec.noise > 0) {
        graph += QStringLiteral(";[%1]noise=alls=%2:allf=t[noisy]").arg(last).arg(spec.noise);
        last = QStringLiteral("noisy");
    }
    QStringList textKeys; // the subtitle texts feed the cache key, not their temp paths
    if (withSubtitles) {
        const QString font = fontFile();
        if (font.isEmpty() && !spec.subtitles.isEmpty()) {
            ADD_FAILURE() << "Noto CJK is not installed (fonts-noto-cjk)";
            return {};
        }
        for (int i = 0; i < spec.subtitles.size(); ++i) {
            const FixtureSubtitle& t = spec.subtitles[i];
            // The text reaches drawtext through a file, so quotes, colons and line breaks in it
            // need no escaping in the filter graph.
            const QString textPath = work.filePath(QStringLiteral("text%1.txt").arg(i));
            QFile f(textPath);
            if (!f.open(QIODevice::WriteOnly)) {
                ADD_FAILURE() << "cannot write " << textPath.toStdString();
                return {};
            }
            f.write(t.text.toUtf8());
            // Closed here so that the whole text is on disk before ffmpeg reads it.
            f.close();
            const QString next = QStringLiteral("t%1").arg(i);
            const bool shadow = t.shadowX != 0 || t.shadowY != 0;
            if (shadow) {
                // The letters drawn shifted on a clear layer, blurred, laid under them.
                const QString layer = QStringLiteral("sh%1").arg(i);
                // The layer has the size of the video, so that the shadow can use the subtitle's
                // own coordinates plus its shift. It shows in the same frames as the letters;
                // between() includes both the first and the last one.
                graph += QStringLiteral(";color=c=black@0:s=%1x%2:r=%3,format=rgba,drawtext=fontfile='%4':textfile='%5':"
                                        "x=%6:y=%7:fontsize=%8:fontcolor=%9:enable='between(n,%10,%11)'")
                             .arg(spec.width)
                             .arg(spec.height)
                             .arg(spec.fps)
                             .arg(escapeFilterPath(font), escapeFilterPath(textPath))
                             .arg(t.x + t.shadowX)
                             .arg(t.y + t.shadowY)
                             .arg(t.fontSize)
                             .arg(t.shadowColor)
                             .arg(t.firstFrame)
                             .arg(t.lastFrame);
                if (t.shadowBlur > 0)
                    graph += QStringLiteral(",gblur=sigma=%1").arg(t.shadowBlur);
                graph += QStringLiteral("[%1];[%2][%1]overlay=format=auto:shortest=1[%1o]").arg(layer, last);
                // The letters are drawn next on this output, which puts them above their shadow.
                last = layer + QStringLiteral("o");
            }
            graph += QStringLiteral(";[%1]drawtext=fontfile='%2':textfile='%3':x=%4:y=%5:fontsize=%6:"
                                    "fontcolor=%7:borderw=%8:bordercolor=%9:enable='between(n,%10,%11)'[%12]")
                         .arg(last, escapeFilterPath(font), escapeFilterPath(textPath))
                         .arg(t.x)
                         .arg(t.y)
                         .arg(t.fontSize)
                         .arg(t.color)
                         .arg(t.borderWidth)
                         .arg(t.borderColor)
                         .arg(t.firstFrame)
                         .arg(t.lastFrame)
                         .arg(next);
            if (!t.boxColor.isEmpty()) {
                // Inside the drawtext options, before its output label.
                const QString box = QStringLiteral(":box=1:boxcolor=%1:boxborderw=%2").arg(t.boxColor).arg(t.boxBorder);
                // The graph ends in the label with its two brackets, "[t0]" for the first
                // subtitle: 2+2 characters back is the place just before the '['.
                graph.insert(graph.size() - next.size() - 2, box);
            }
            // The graph only names the text file, so the text itself must enter the key here, or
            // two specs with different words would share a clip. Box and shadow are added only
            // when used; adding a field for every subtitle would change the keys of all clips with
            // subtitles.
            textKeys << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                            .arg(t.text)
                            .arg(t.firstFrame)
                            .arg(t.lastFrame)
                            .arg(t.x)
                            .arg(t.y)
                            .arg(t.fontSize)
                            .arg(t.color)
                            .arg(t.borderWidth)
                            .arg(t.borderColor)
                        + (t.boxColor.isEmpty() ? QString() : QStringLiteral("|%1|%2").arg(t.boxColor).arg(t.boxBorder))
                        + (shadow ? QStringLiteral("|%1|%2|%3|%4").arg(t.shadowX).arg(t.shadowY).arg(t.shadowBlur).arg(t.shadowColor)
                                  : QString());
            last = next;
        }
    }
    // Both streams end by themselves, the video after its frames and the tone
    // after as many seconds: ffmpeg's -frames:v (or -shortest) would close the
    // whole file as soon as the video is done, cutting the sound short.
    // A file tagged full range holds a full-range picture, as a phone records it.
    const QString pixelFormat = spec.colourTags.range == QLatin1String("pc") ? QStringLiteral("yuvj420p")
                                                                             : QStringLiteral("yuv420p");
    // The trim is what ends the video, as most of the backgrounds run on without end.
    graph += QStringLiteral(";[%1]format=%2,trim=end_frame=%3[vout]").arg(last, pixelFormat).arg(spec.frames);

    QStringList audioArgs; // the sine tone is input 0, so "0:a" below
    if (spec.audio) {
        // The tone lasts as long as the picture, counted in samples: 30 frames at 25 fps and 48000
        // Hz give 57600 samples, or 1.2 s.
        const qint64 samples = qRound64(double(spec.frames) * spec.audioRate / spec.fps);
        audioArgs << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=%1,atrim=end_sample=%2")
                         .arg(spec.audioRate)
                         .arg(samples);
    }
    QStringList outArgs{QStringLiteral("-map"), QStringLiteral("[vout]")};
    if (spec.audio) {
        outArgs << QStringLiteral("-map") << QStringLiteral("0:a") << QStringLiteral("-c:a")
                << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("96k");
        // The sine source is mono, so one channel needs no option.
        if (spec.audioChannels != 1)
            outArgs << QStringLiteral("-ac") << QString::number(spec.audioChannels);
    }
    // Quantiser 0 makes x264 lossless; otherwise a low CRF keeps the loss small. Without an
    // interval in the spec, -g equals the frame rate, so key frames are at most one second apart;
    // x264 may put in more, as at a cut.
    outArgs << QStringLiteral("-r") << QString::number(spec.fps) << QStringLiteral("-c:v") << QStringLiteral("libx264")
            << QStringLiteral("-preset") << QStringLiteral("veryfast")
            << (spec.lossless ? QStringLiteral("-qp") : QStringLiteral("-crf"))
            << (spec.lossless ? QStringLiteral("0") : QStringLiteral("12")) << QStringLiteral("-g")
            << QString::number(spec.keyFrameInterval > 0 ? spec.keyFrameInterval : spec.fps)
            << QStringLiteral("-pix_fmt") << pixelFormat << QStringLiteral("-movflags")
            << QStringLiteral("+faststart");
    // An empty tag adds no option at all. The tags used become part of outArgs and so of the key.
    const FixtureColourTags& tags = spec.colourTags;
    for (const auto& [option, value] : {std::pair{"-colorspace", tags.matrix}, std::pair{"-color_primaries", tags.primaries},
                                        std::pair{"-color_trc", tags.transfer}, std::pair{"-color_range", tags.range}}) {
        if (!value.isEmpty())
            outArgs << QLatin1String(option) << value;
    }

    // The key leaves out the temporary text paths, which change every run.
    QString keyGraph = graph;
    keyGraph.replace(work.path(), QStringLiteral("@"));
    // Whatever shapes the clip has to be in this string; an option added only to the command
    // further down would let an older clip pass for the new one. The first 16 hex digits, 64 bits,
    // are kept for the name.
    const QByteArray key = QCryptographicHash::hash(
                               (keyGraph + textKeys.join(QLatin1Char('\n')) + audioArgs.join(QLatin1Char(' '))
                                + outArgs.join(QLatin1Char(' ')))
                                   .toUtf8(),
                               QCryptographicHash::Sha1)
                               .toHex()
                               .left(16);
    const QString path = dir + QStringLiteral("/fixture-%1.mp4").arg(QString::fromLatin1(key));
    // A file with this name is complete, because it only gets here by the rename below.
    if (QFileInfo::exists(path))
        return path;

    const QString part = work.filePath(QStringLiteral("out.mp4"));
    QStringList all{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-y")};
    all += audioArgs;
    all << QStringLiteral("-filter_complex") << graph;
    all += outArgs;
    all << part;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), all);
    // waitForFinished also fails when ffmpeg could not be started, and the exit code means
    // something only after a normal exit, hence the order of the checks.
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << ffmpeg.readAllStandardError().toStdString() << "\nargs: "
                      << all.join(QLatin1Char(' ')).toStdString();
        return {};
    }
    // rename(2) replaces atomically: a concurrent test that made the same video
    // first keeps reading a whole file (removing it first left a moment with
    // no file, or one test opening while another replaced it).
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0
        && !QFileInfo::exists(path)) {
        // Reached only when the rename failed and no other test has put the same clip there; if
        // one has, that file serves as well.
        ADD_FAILURE() << "cannot move the fixture to " << path.toStdString();
        return {};
    }
    return path;
}

// Frame n, counted from 0, found by decoding from the start and not by seeking, so it is exact
// also between key frames. The comma is escaped because a bare one would end the filter. A null
// image means that ffmpeg failed or the video has no such frame.
QImage FixtureVideo::frame(const QString& path, int n)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-i"), path, QStringLiteral("-vf"),
                  QStringLiteral("select=eq(n\\,%1)").arg(n), QStringLiteral("-vsync"), QStringLiteral("0"),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                  QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("png"),
                  QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    QImage image;
    image.loadFromData(ffmpeg.readAllStandardOutput(), "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Gets the run of frames in one decoding pass, where calling frame() for each would start from the
// beginning every time. between() includes both ends, so first 10 and count 5 ask for 10 to 14.
// The list is shorter than `count` when the video ends earlier, so callers should check its size.
QList<QImage> FixtureVideo::frames(const QString& path, int first, int count)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-i"), path, QStringLiteral("-vf"),
                  QStringLiteral("select=between(n\\,%1\\,%2)").arg(first).arg(first + count - 1),
                  QStringLiteral("-vsync"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
                  QStringLiteral("-vcodec"), QStringLiteral("ppm"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0)
        return {};
    // A run of binary PPMs, each "P6\n<width> <height>\n255\n" and its pixels.
    const QByteArray all = ffmpeg.readAllStandardOutput();
    QList<QImage> images;
    qsizetype at = 0;
    while (at < all.size()) {
        int fields[3] = {0, 0, 0};
        // Past the "P6"; the loop then reads width, height and the largest value, skipping the
        // white space before each.
        qsizetype pos = at + 2;
        for (int& field : fields) {
            while (pos < all.size() && QChar::isSpace(uchar(all[pos])))
                ++pos;
            while (pos < all.size() && all[pos] >= '0' && all[pos] <= '9')
                field = field * 10 + (all[pos++] - '0');
        }
        // Exactly one white-space byte separates the header from the pixels, hence the +1, and
        // each pixel takes 3 bytes. For 640x360 the header is 15 bytes and the whole image 691215,
        // which is where the next one starts.
        const qsizetype size = pos + 1 - at + qsizetype(fields[0]) * fields[1] * 3;
        QImage image;
        // Stops at data that is cut short or no PPM, keeping the images read so far.
        if (all.mid(at, 2) != "P6" || at + size > all.size()
            || !image.loadFromData(all.mid(at, size), "PPM"))
            break;
        images << image.convertToFormat(QImage::Format_RGB32);
        at += size;
    }
    return images;
}

// The mean level of the first audio stream in dB, or NaN when there is none or ffmpeg fails. NaN
// makes every ordered comparison false, so a test should check for it first.
double FixtureVideo::meanVolume(const QString& path)
{
    QProcess ffmpeg;
    // No -loglevel error here, unlike in the other calls: volumedetect reports its result as an
    // info message on the error output, where the expression below looks for it.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                            QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                                            QStringLiteral("-af"), QStringLiteral("volumedetect"), QStringLiteral("-f"),
                                            QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return std::nan("");
    const QRegularExpressionMatch mean = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB"))
                                             .match(QString::fromUtf8(ffmpeg.readAllStandardError()));
    return mean.hasMatch() ? mean.captured(1).toDouble() : std::nan("");
}

// One string per line of ffprobe's output for the first video stream, its values separated by
// commas and without the section name (p=0). `entries` is in the form -show_entries takes.
QStringList FixtureVideo::videoEntries(const QString& path, const QString& entries)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"), entries, QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return {};
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// -count_frames decodes the streams, so the frame count is what can really be read and not what
// the file's header claims; this takes longer on long videos. Of several streams of a kind the
// first one counts.
FixtureProbe FixtureVideo::probe(const QString& path)
{
    FixtureProbe result;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                   QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_type,codec_name,width,height,r_frame_rate,pix_fmt,nb_read_frames,duration,"
                                  "color_space,color_primaries,color_transfer,color_range"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return result;
    const QJsonArray streams =
        QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object().value(QStringLiteral("streams")).toArray();
    for (const QJsonValue& value : streams) {
        const QJsonObject s = value.toObject();
        const QString type = s.value(QStringLiteral("codec_type")).toString();
        if (type == QLatin1String("video") && result.videoCodec.isEmpty()) {
            result.videoCodec = s.value(QStringLiteral("codec_name")).toString();
            result.width = s.value(QStringLiteral("width")).toInt();
            result.height = s.value(QStringLiteral("height")).toInt();
            result.frameRate = s.value(QStringLiteral("r_frame_rate")).toString();
            result.pixelFormat = s.value(QStringLiteral("pix_fmt")).toString();
            // ffprobe writes this count and the duration as JSON strings, unlike width and height,
            // so toInt() on the value itself would give 0.
            result.frames = s.value(QStringLiteral("nb_read_frames")).toString().toInt();
            // A tag missing from the output reads as "unknown", so a test can compare untagged
            // videos by that word.
            const auto tag = [&s](const char* key) { return s.value(QLatin1String(key)).toString(QStringLiteral("unknown")); };
            result.colorSpace = tag("color_space");
            result.colorPrimaries = tag("color_primaries");
            result.colorTransfer = tag("color_transfer");
            result.colorRange = tag("color_range");
        } else if (type == QLatin1String("audio") && result.audioCodec.isEmpty()) {
            result.audioCodec = s.value(QStringLiteral("codec_name")).toString();
            result.audioSeconds = s.value(QStringLiteral("duration")).toString().toDouble();
        }
    }
    // A file without a video stream is not ok, even if its audio was read.
    result.ok = !result.videoCodec.isEmpty();
    return result;
}

// The largest difference of any one colour channel: (10,20,30) against (12,20,25) gives 5. `area`
// must lie inside both images; its bottom() and right() belong to it, hence the <=. An empty area
// gives 0.
int FixtureVideo::largestDifference(const QImage& a, const QImage& b, const QRect& area)
{
    int worst = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// The smallest rectangle around all pixels with a channel differing by more than `threshold`; a
// difference equal to it does not count. The result is empty when nothing differs but also when
// the sizes do, so a test for equal pictures must compare the sizes itself.
QRect FixtureVideo::differenceBox(const QImage& a, const QImage& b, int threshold)
{
    if (a.size() != b.size())
        return {};
    // Both in the same 32-bit format, so that the scan lines can be read as QRgb below.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int r = 0; r < x.height(); ++r) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            if (qAbs(qRed(p[c]) - qRed(q[c])) > threshold || qAbs(qGreen(p[c]) - qGreen(q[c])) > threshold
                || qAbs(qBlue(p[c]) - qBlue(q[c])) > threshold)
                box |= QRect(c, r, 1, 1);
        }
    }
    return box;
}

} // namespace fenra::test
