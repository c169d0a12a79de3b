/*
 * Decodes a sound file whole into memory and then plays it from there on the thread's own event
 * loop. run calls decode, which fills m_audio and m_format through FFmpeg, and then hands both to
 * a QAudioSink. The atomic stop flag links the threads: it ends the reading of packets, and a
 * timer checks it during playback.
 */
#include "app/AudioThread.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QDebug>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

AudioThread::AudioThread(QObject* parent)
    : QThread(parent)
{
}

AudioThread::~AudioThread()
{
    requestStop();
    wait();
}

bool AudioThread::decode()
{
    m_audio.clear();
    if (!m_sound.open(m_fileName, AVMEDIA_TYPE_AUDIO))
        return false;
    AVCodecContext* decoder = m_sound.decoder;
    // The rate and channel count size the buffers and the output format below, so a stream without
    // them is refused.
    if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0) {
        m_sound.close();
        return false;
    }
    const int rate = decoder->sample_rate;
    const int channels = decoder->ch_layout.nb_channels;
    m_format.setSampleRate(rate);
    m_format.setChannelCount(channels);
    m_format.setSampleFormat(QAudioFormat::Float);

    // Whatever the decoder gives (planar, integer) becomes interleaved float.
    SwrContext* resampler = nullptr;
    // The rate and layout are the same on both sides; only the sample format changes.
    if (swr_alloc_set_opts2(&resampler, &decoder->ch_layout, AV_SAMPLE_FMT_FLT, rate, &decoder->ch_layout,
                            decoder->sample_fmt, rate, 0, nullptr)
            < 0
        || swr_init(resampler) < 0) {
        swr_free(&resampler);
        m_sound.close();
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const qsizetype at = m_audio.size();
            // An upper estimate of the samples this frame can give. The array grows by that much
            // and is cut back to what was converted: 1024 stereo samples take 1024 * 2 * 4 = 8192
            // bytes. A conversion error counts as 0 samples.
            const int room = swr_get_out_samples(resampler, frame->nb_samples);
            m_audio.resize(at + qsizetype(room) * channels * 4);
            auto* out = reinterpret_cast<uint8_t*>(m_audio.data() + at);
            const int got = swr_convert(resampler, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            m_audio.resize(at + qsizetype(qMax(got, 0)) * channels * 4);
            emit frameReady();
        }
    };
    while (!m_stop && av_read_frame(m_sound.input, packet) >= 0) {
        if (packet->stream_index == m_sound.streamIndex && avcodec_send_packet(decoder, packet) >= 0)
            drain();
        av_packet_unref(packet);
    }
    // An empty packet tells the decoder that the input is over, so that drain gets the frames it
    // still holds. After a stop request the sound decoded so far is kept and the result is still
    // true.
    avcodec_send_packet(decoder, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    m_sound.close();
    return true;
}

void AudioThread::run()
{
    m_stop = false;
    if (!decode()) {
        emit failed(tr("无法解码测试文件的声音：%1").arg(m_fileName));
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(m_format)) {
        qWarning() << "Raw audio format not supported by backend, cannot play audio.";
        return;
    }
    // Declared before the sink, so it is destroyed after the sink that reads from it.
    QBuffer buffer(&m_audio);
    buffer.open(QIODevice::ReadOnly);
    QAudioSink sink(device, m_format);
    QEventLoop loop;
    // Played out, stopped by the device, or asked to stop.
    connect(&sink, &QAudioSink::stateChanged, &loop, [&loop](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState)
            loop.quit();
    });
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (m_stop)
            loop.quit();
    });
    // requestStop only sets a flag and cannot wake the loop, so the flag is looked at every 50 ms.
    poll.start(50);
    sink.start(&buffer);
    // If the start failed, the state change came before the loop ran and its quit had no effect;
    // entering the loop then would wait for a signal that has already passed.
    if (sink.state() != QAudio::StoppedState)
        loop.exec();
    sink.stop();
}
