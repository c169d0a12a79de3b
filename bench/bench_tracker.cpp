// Frames per second of "Fenra.tracker" analysing a 640 x 360 clip with each
// tracker, against decoding the same frames without the filter.

#include "BenchSupport.h"
#include "support/FixtureVideo.h"
#include "engines/FenraMlt.h"

#include <cstdio>
#include <memory>
#include <mlt++/Mlt.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

using fenra::bench::Clock;

// Seconds to render every frame of the producer once.
double renderAll(Mlt::Producer& producer, int width, int height)
{
    const auto start = Clock::now();
    // The explicit seek fixes which frame is fetched, whatever position an earlier pass left the
    // producer at.
    for (int i = 0; i < producer.get_playtime(); ++i) {
        producer.seek(i);
        std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
        mlt_image_format format = mlt_image_rgb;
        int w = width, h = height;
        // MLT frames are lazy: decoding and attached filters run when the image is asked for, so
        // without this call the loop would time almost nothing. The format and size are passed by
        // reference and may be changed, hence their reset for each frame.
        frame->get_image(format, w, h);
    }
    return fenra::bench::seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    FixtureVideoSpec spec = FixtureVideo::movingSquare(100);
    spec.width = 640;
    spec.height = 360;
    spec.squareSpec.size = 80;
    const QString path = FixtureVideo::make(spec);
    if (path.isEmpty())
        return 1;

    Mlt::Profile profile;
    FixtureVideo::setProfile(profile, spec);

    Mlt::Producer plain(profile, "avformat", path.toUtf8().constData());
    renderAll(plain, spec.width, spec.height); // warm the decoder
    // This second pass is the baseline subtracted from every tracker's time.
    const double decoding = renderAll(plain, spec.width, spec.height);
    std::printf("%d frames of %dx%d, square %d px\n", spec.frames, spec.width, spec.height, spec.squareSpec.size);
    std::printf("%-12s %10s %16s\n", "tracker", "frames/s", "ms/frame added");
    std::printf("%-12s %10.0f %16s\n", "(decoding)", spec.frames / decoding, "-");
    for (const char* algo : {"KCF", "MIL", "CSRT", "MOSSE", "MEDIANFLOW"}) {
        // A new producer for each tracker keeps filters from piling up on one another.
        Mlt::Producer producer(profile, "avformat", path.toUtf8().constData());
        Mlt::Filter tracker(profile, "Fenra.tracker");
        tracker.set("algo", algo);
        // The tracker is given the square's place in frame 0, where rendering begins.
        const QRect r = FixtureVideo::squareAt(spec, 0);
        tracker.set("rect", mlt_rect{double(r.x()), double(r.y()), double(r.width()), double(r.height()), 0});
        producer.attach(tracker);
        const double t = renderAll(producer, spec.width, spec.height);
        // The rate includes decoding, the last column does not: for 100 frames, 0.7 s against 0.2
        // s of decoding prints 143 frames/s and 5.00 ms added.
        std::printf("%-12s %10.0f %16.2f\n", algo, spec.frames / t, (t - decoding) / spec.frames * 1000);
    }
    return 0;
}
