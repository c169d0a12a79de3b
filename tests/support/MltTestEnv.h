#pragma once

// Include in a test that renders through MLT: starts MLT once per test binary.

#include "engines/FenraMlt.h"
#include "support/RegionRect.h"
#include <QImage>
#include <QRect>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>
#include <vector>

namespace fenra::test {
class MltEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!FenraMltStarted())
            FenrainitMlt(QString());
        ASSERT_TRUE(FenraMltStarted()) << "MLT did not start";
    }
};

inline ::testing::Environment* const kMltEnvironment =
    ::testing::AddGlobalTestEnvironment(new MltEnvironment);

// Frame `position` of `producer` fetched as RGBA at width x height: a copy that
// outlives the frame; null when the fetch fails.
inline QImage renderRgba(Mlt::Producer& producer, int position, int width, int height)
{
    producer.seek(position);
    std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
    if (!frame)
        return {};
    mlt_image_format format = mlt_image_rgba;
    const uint8_t* data = frame->get_image(format, width, height);
    if (!data || format != mlt_image_rgba)
        return {};
    return QImage(data, width, height, width * 4, QImage::Format_RGBA8888).copy();
}

// Frame `position` of `producer` fetched as yuv420p (MLT's layout: the three
// planes one after another) at width x height; empty when the fetch fails or
// hands another format.
inline QByteArray renderYuv420(Mlt::Producer& producer, int position, int width, int height)
{
    producer.seek(position);
    std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
    if (!frame)
        return {};
    mlt_image_format format = mlt_image_yuv420p;
    const uint8_t* data = frame->get_image(format, width, height);
    if (!data || format != mlt_image_yuv420p)
        return {};
    return QByteArray(reinterpret_cast<const char*>(data), width * height * 3 / 2);
}

// The sound of frames first .. first + count - 1 of `producer` played forward
// at 25 fps, as a consumer asks for it: 48 kHz stereo floats, interleaved;
// empty when a fetch fails or hands another format.
inline std::vector<float> renderSound(Mlt::Producer& producer, int first, int count)
{
    std::vector<float> sound;
    producer.set_speed(1);
    producer.seek(first);
    for (int i = first; i < first + count; ++i) {
        std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
        mlt_audio_format format = mlt_audio_f32le;
        int frequency = 48000;
        int channels = 2;
        int samples = mlt_audio_calculate_frame_samples(25, frequency, i);
        const auto* data = frame ? static_cast<const float*>(frame->get_audio(format, frequency, channels, samples))
                                 : nullptr;
        if (!data || format != mlt_audio_f32le || channels != 2)
            return {};
        sound.insert(sound.end(), data, data + samples * channels);
    }
    producer.set_speed(0);
    return sound;
}

// Mean absolute difference of two pictures inside a rectangle, per channel.
inline double meanDifference(const QImage& a, const QImage& b, QRect r)
{
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++n;
        }
    return n ? sum / n / 3 : 0;
}

} // namespace fenra::test
