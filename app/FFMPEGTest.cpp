/*
 * Tries out two ways of showing a video file. WorkerThread plays it through MLT: each shown
 * frame's picture goes to a graphics item and its sound into a LockedAudioBuffer that a QAudioSink
 * reads. FFMPEGTest starts that worker from its button, and can also run the ffmpeg program, whose
 * standard output gives raw pictures and whose error stream gives the size needed to cut them
 * apart. For that second way, runFFMPEG has to come before runTask, which shows the counted
 * pictures one by one on a timer.
 */
#include "app/FFMPEGTest.h"

#include "app/AudioThread.h"
#include "ui_FFMPEGTest.h"

#include <QAudioSink>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QImage>
#include <QMediaDevices>
#include <QMutexLocker>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstring>
#include <mlt++/Mlt.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// 300000 ms is five minutes, the longest one playback runs.
constexpr int kPlayMs = 300000;
// About ten seconds of stereo float audio: older bytes go when nothing plays them.
constexpr qint64 kMaxAudioBytes = 48000 * 2 * 4 * 10;

} // namespace

// LockedAudioBuffer

void LockedAudioBuffer::append(const char* data, qint64 size)
{
    {
        QMutexLocker lock(&m_lock);
        m_bytes.append(data, size);
        // The excess is dropped from the front, so the newest sound stays. With the buffer full at
        // 3840000 bytes, a new piece of 12800 bytes pushes out the oldest 12800.
        if (m_bytes.size() > kMaxAudioBytes)
            m_bytes.remove(0, m_bytes.size() - kMaxAudioBytes);
    }
    // Emitted after the lock is released: a slot called directly may read at once, and readData
    // takes the same lock.
    emit readyRead();
}

qint64 LockedAudioBuffer::bytesAvailable() const
{
    QMutexLocker lock(&m_lock);
    // The base class counts the bytes it has already taken into its own read buffer, which are no
    // longer in m_bytes.
    return m_bytes.size() + QIODevice::bytesAvailable();
}

qint64 LockedAudioBuffer::readData(char* data, qint64 maxSize)
{
    QMutexLocker lock(&m_lock);
    // An empty buffer gives 0, which means no data for now; -1 would report an error or the end to
    // the reader.
    const qint64 n = qMin<qint64>(maxSize, m_bytes.size());
    std::memcpy(data, m_bytes.constData(), size_t(n));
    m_bytes.remove(0, n);
    return n;
}

qint64 LockedAudioBuffer::writeData(const char* data, qint64 size)
{
    append(data, size);
    // The full size is reported even when append dropped older bytes to make room, so a writer
    // never sees a short write.
    return size;
}

// WorkerThread

WorkerThread::WorkerThread(QObject* parent)
    : QThread(parent)
{
}

WorkerThread::~WorkerThread()
{
    requestStop();
    wait();
}

int WorkerThread::initFromFile(const QString& fileName)
{
    m_flushed = false;
    return m_video.open(fileName, AVMEDIA_TYPE_VIDEO) ? 0 : -1;
}

// Gives the next decoded picture of the file opened by initFromFile, or null at the end, on an
// error or when nothing is open. The caller owns the frame and releases it with av_frame_free. It
// uses m_video only and is independent of the playback in run.
AVFrame* WorkerThread::RequestFrame()
{
    AVCodecContext* decoder = m_video.decoder;
    if (!decoder)
        return nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    AVFrame* result = nullptr;
    while (frame && packet) {
        const int received = avcodec_receive_frame(decoder, frame);
        if (received == 0) {
            result = frame;
            // Cleared so that the av_frame_free below does not release the picture being returned.
            frame = nullptr;
            break;
        }
        // EAGAIN only means that more input is needed. Any other code, including the end of the
        // stream, ends the search, and so does EAGAIN after the flush, when there is no more input
        // to give.
        if (received != AVERROR(EAGAIN) || m_flushed)
            break;
        // The decoder wants more: the next packet of the stream, or at the
        // file's end an empty one that gives back the pictures it holds.
        const int read = av_read_frame(m_video.input, packet);
        if (read < 0) {
            m_flushed = true;
            avcodec_send_packet(decoder, nullptr);
            continue;
        }
        // Packets of other streams, such as sound, are skipped; they are released below like the
        // others.
        if (packet->stream_index == m_video.streamIndex && avcodec_send_packet(decoder, packet) < 0) {
            av_packet_unref(packet);
            break;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return result;
}

void WorkerThread::setVideoItem(QGraphicsVideoItem* item)
{
    m_videoItem = item;
    m_scale = 1.0f;
}

void WorkerThread::run()
{
    m_stop = false;
    if (m_fileName.isEmpty() || !QFileInfo(m_fileName).isFile()) {
        emit failed(tr("无法打开测试文件：%1").arg(m_fileName));
        return;
    }
    Mlt::Profile profile;
    profile.set_width(1440);
    profile.set_height(1080);
    // on_frame_show works out the sound per frame from the same 30 pictures a second, so the two
    // must change together.
    profile.set_frame_rate(30, 1);
    profile.set_progressive(1);
    profile.set_sample_aspect(1, 1);
    profile.set_display_aspect(16, 9);
    profile.set_colorspace(709);

    Mlt::Producer producer(profile, "avformat", m_fileName.toUtf8().constData());
    Mlt::Consumer consumer(profile, "sdl2_audio");
    if (!producer.is_valid() || !consumer.is_valid()) {
        emit failed(tr("无法播放测试文件：%1").arg(m_fileName));
        return;
    }
    // The consumer leaves the sound alone; it is played by the QAudioSink below from what
    // on_frame_show puts into m_audio.
    consumer.set("audio_off", 1);
    Mlt::Filter text(profile, "text");
    if (text.is_valid()) {
        text.set("argument", "这是我添加的内容");
        producer.attach(text);
    }
    consumer.connect(producer);
    producer.set_speed(1.0);
    consumer.set("refresh", 1);
    // Registered before the consumer starts, so that the first frames are reported too. The worker
    // itself is passed along and comes back as the callback's self.
    std::unique_ptr<Mlt::Event> listener(
        consumer.listen("consumer-frame-show", this, mlt_listener(WorkerThread::on_frame_show)));
    if (QGraphicsVideoItem* item = m_videoItem)
        QMetaObject::invokeMethod(item, [item] { item->setScale(2.0); });

    std::unique_ptr<QAudioSink> sink;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    m_audio.open(QIODevice::ReadWrite);
    if (!device.isNull()) {
        sink = std::make_unique<QAudioSink>(device, device.preferredFormat());
        // The sink pulls: it reads from m_audio whenever it needs sound, so the buffer must be
        // open before this and stay open until the sink has stopped.
        sink->start(&m_audio);
    }

    consumer.start();
    // The loop ends at the time limit or on a stop request; reaching the end of the file does not
    // end it.
    QEventLoop loop;
    QTimer::singleShot(kPlayMs, &loop, &QEventLoop::quit);
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (m_stop)
            loop.quit();
    });
    poll.start(50);
    loop.exec();

    // The frames stop first, then the callback is removed, then the sink stops, and the buffer
    // closes last, when nobody writes to it or reads from it any more.
    consumer.stop();
    listener.reset();
    if (sink)
        sink->stop();
    m_audio.close();
}

// Called by MLT for each frame shown, on the consumer's side and not in the GUI thread. It copies
// the picture into a new QVideoFrame for the item, adds the frame's sound to m_audio and then
// tells the window.
void WorkerThread::on_frame_show(mlt_consumer, void* self, mlt_event_data data)
{
    auto* worker = static_cast<WorkerThread*>(self);
    mlt_frame rawFrame = mlt_event_data_to_frame(data);
    if (!rawFrame)
        return;
    Mlt::Frame frame(rawFrame);
    qDebug() << " 帧数：" << frame.get_position();
    mlt_image_format format = mlt_image_yuv422;
    int width = 0;
    int height = 0;
    // Format and size are passed by reference and may come back different from what was asked, so
    // they are checked before the bytes are read as YUYV.
    const uint8_t* image = frame.get_image(format, width, height);
    if (image && width > 0 && height > 0 && format == mlt_image_yuv422 && worker->m_videoItem) {
        QVideoFrame video(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_YUYV));
        if (video.map(QVideoFrame::WriteOnly)) {
            // The frame's rows may be padded: copy each at its own stride.
            const int rowBytes = width * 2;
            for (int y = 0; y < height; ++y)
                std::memcpy(video.bits(0) + y * video.bytesPerLine(0), image + y * rowBytes, size_t(rowBytes));
            video.unmap();
            worker->m_videoItem->videoSink()->setVideoFrame(video);
        }
    }
    mlt_audio_format audioFormat = mlt_audio_f32le;
    int frequency = 48000;
    int channels = 2;
    // At 30 pictures and 48000 samples a second each frame carries 48000 / 30 = 1600 samples,
    // which in stereo float makes 1600 * 2 * 4 = 12800 bytes.
    int samples = mlt_audio_calculate_frame_samples(30.0f, frequency, frame.get_position());
    const void* pcm = frame.get_audio(audioFormat, frequency, channels, samples);
    if (pcm && samples > 0 && channels > 0) {
        qDebug() << " 帧数2：" << samples << channels << frequency;
        worker->m_audio.append(static_cast<const char*>(pcm), qint64(samples) * channels * 4);
    }
    ++worker->m_framesShown;
    // The receivers live in the GUI thread, so the signal is queued and its slots run there.
    emit worker->frameReady();
}

void frameReadyCallback(Mlt::Consumer&, Mlt::Frame& frame, void*)
{
    qDebug() << " 帧数：" << frame.get_position();
}

// FFMPEGTest

FFMPEGTest::FFMPEGTest(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_FFMPEGTest)
    , m_testFile(qEnvironmentVariable("FENRA_DEV_TEST_VIDEO"))
{
    ui->setupUi(this);
    auto* scene = new QGraphicsScene(this);
    auto* view = new QGraphicsView(scene, this);
    m_videoItem = new QGraphicsVideoItem;
    // The scene takes ownership of the item, so it is not deleted by hand.
    scene->addItem(m_videoItem);
    ui->verticalLayout->addWidget(view);

    // A strip of half-transparent green, 5 by 100 pixels, gives the item a picture before any
    // video has run.
    const QVideoFrame frame = solidBgraFrame(QSize(5, 100), 0, 255, 0, 100);
    m_videoItem->videoSink()->setVideoFrame(frame);
    qDebug() << "test frame" << frame.width() << frame.height();

    m_process = new QProcess(this);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &FFMPEGTest::onReadyReadStandardOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &FFMPEGTest::onReadyReadStandardError);

    m_worker = new WorkerThread(this);
    connect(m_worker, &WorkerThread::frameReady, m_videoItem, [this] { m_videoItem->update(); });
    connect(m_worker, &WorkerThread::failed, this, [this](const QString& error) {
        qWarning() << error;
        ui->label->setText(error);
    });
    m_showTimer = new QTimer(this);
    // Single shot, because showNextFrame decides after each picture whether and when to look
    // again.
    m_showTimer->setSingleShot(true);
    connect(m_showTimer, &QTimer::timeout, this, &FFMPEGTest::showNextFrame);
    connect(ui->pushButton, &QPushButton::clicked, this, [this] {
        // An audio player of the file, kept idle.
        (new AudioThread(this))->setFileName(m_testFile);
        // While a playback runs, a further press leaves its item and file name untouched; they are
        // set only while the thread is idle.
        if (m_worker->isRunning())
            return;
        m_worker->setVideoItem(m_videoItem);
        m_worker->setFileName(m_testFile);
        m_worker->start();
    });
}

// The worker draws into the scene's item: it stops before the scene goes.
FFMPEGTest::~FFMPEGTest()
{
    m_worker->requestStop();
    m_worker->wait();
    if (m_process->state() != QProcess::NotRunning) {
        // The tool is killed without asking, and the window waits at most three seconds for it to
        // end.
        m_process->kill();
        m_process->waitForFinished(3000);
    }
    delete ui;
}

void FFMPEGTest::setTestFile(const QString& fileName)
{
    m_testFile = fileName;
}

QVideoFrame FFMPEGTest::solidBgraFrame(QSize size, uchar b, uchar g, uchar r, uchar a)
{
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return frame;
    const uchar pixel[4] = {b, g, r, a};
    for (int y = 0; y < size.height(); ++y) {
        // Rows are addressed by the frame's own stride: 5 pixels fill 20 bytes, but the next row
        // may start further on.
        uchar* row = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < size.width(); ++x)
            std::memcpy(row + x * 4, pixel, 4);
    }
    frame.unmap();
    return frame;
}

// Reads one line of ffmpeg's messages and changes only the fields it finds, so info gathers its
// values over many calls. The expressions want white space before their keyword, so a line that
// starts with one needs a space put in front.
void FFMPEGTest::parseFfmpegMessages(const QString& text, FfmpegStreamInfo& info)
{
    static const QRegularExpression duration(QStringLiteral("\\sDuration: (\\d\\d):(\\d\\d):(\\d\\d\\.\\d\\d)"));
    // The greedy part before the numbers makes the last match in the line win. In "Video: h264
    // (avc1 / 0x31637661), yuv420p, 1920x1080" the tag also looks like a size, but 1920x1080 is
    // taken.
    static const QRegularExpression size(QStringLiteral("\\sStream.*Video:.*\\b(\\d+)x(\\d+)\\b"));
    // "29.97 fps" is a frame rate with decimals, not 97.
    static const QRegularExpression fps(QStringLiteral("\\sStream.*Video:.*(?<![\\d.])(\\d+(?:\\.\\d+)?)\\s+fps\\b"));
    static const QRegularExpression time(QStringLiteral("\\stime=([\\d:.]+)"));
    QRegularExpressionMatch m = duration.match(text);
    if (m.hasMatch()) {
        // The added 0.5 rounds to the nearest millisecond: 00:01:02.50 gives 60000 + 2500 + 0.5,
        // cut to 62500.
        info.durationMs = qint64((m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60) * 1000
                                 + m.captured(3).toDouble() * 1000.0 + 0.5);
        qDebug() << "Duration: " << info.durationMs / 1000.0 << " seconds";
    }
    m = size.match(text);
    if (m.hasMatch()) {
        info.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        qDebug() << "Resolution: " << info.size;
    }
    m = fps.match(text);
    if (m.hasMatch())
        info.fps = m.captured(1).toFloat();
    QRegularExpressionMatchIterator it = time.globalMatch(text);
    // A text may hold several progress times; the last one stays.
    while (it.hasNext())
        info.time = it.next().captured(1);
}

void FFMPEGTest::on_pushButton_clicked() {}

void FFMPEGTest::onReadyReadStandardOutput()
{
    // The pictures are kept from the first on, since showNextFrame finds each one by its offset
    // from the start.
    m_frames.append(m_process->readAllStandardOutput());
    countFrames();
}

void FFMPEGTest::countFrames()
{
    // Until the error stream has told the frame size there is nothing to count.
    if (m_width <= 0 || m_height <= 0)
        return;
    const qint64 frameBytes = qint64(m_width) * m_height * 3;
    // Only whole pictures count. At 1920x1080 one takes 1920 * 1080 * 3 = 6220800 bytes, so
    // 15000000 bytes are two pictures and the rest waits for more data.
    const int count = int(m_frames.size() / frameBytes);
    if (count == m_frameCount)
        return;
    m_frameCount = count;
    qDebug() << "Frame Count: " << m_frameCount;
}

void FFMPEGTest::onReadyReadStandardError()
{
    // Lines end with a line feed, progress lines with a carriage return; a
    // read may stop inside a line, which waits for the next read.
    m_errorLine.append(m_process->readAllStandardError());
    const qsizetype end = qMax(m_errorLine.lastIndexOf('\n'), m_errorLine.lastIndexOf('\r'));
    if (end < 0)
        return;
    // Each line on its own: the size and rate expressions read to a line's end.
    const QString text = QString::fromUtf8(m_errorLine.left(end + 1));
    m_errorLine.remove(0, end + 1);
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    for (const QString& line : text.split(lineEnd, Qt::SkipEmptyParts))
        parseFfmpegMessages(QLatin1Char(' ') + line, m_info);
    // The input's stream comes first; the output's raw stream has the same size.
    if (m_info.size.isValid() && m_width <= 0) {
        m_width = m_info.size.width();
        m_height = m_info.size.height();
        // Output may have arrived before the size was known, and it is counted now instead of at
        // the next read.
        countFrames();
    }
    m_frameRate = m_info.fps;
    if (m_info.durationMs >= 0)
        m_durationMs = m_info.durationMs;
}

// Runs the system's ffmpeg, the one on the PATH.
void FFMPEGTest::runFFMPEG(long startMs, long endMs)
{
    // All that belongs to the last run goes before the tool starts. The zero size in particular
    // keeps countFrames from dividing new output by the old picture size.
    m_frames.clear();
    m_errorLine.clear();
    m_frameCount = 0;
    m_shownFrames = 0;
    m_width = m_height = 0;
    m_info = FfmpegStreamInfo();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (program.isEmpty() || !QFileInfo(m_testFile).isFile()) {
        ui->label->setText(tr("无法运行ffmpeg：%1").arg(m_testFile));
        return;
    }
    // Both times are cut to whole seconds: 1500 to 4200 ms gives a start of 1 and a length of 2700
    // / 1000 = 2. Placed after the input, -ss makes ffmpeg decode and drop everything before the
    // start.
    QStringList arguments = {QStringLiteral("-i"), m_testFile, QStringLiteral("-ss"), QString::number(startMs / 1000)};
    // An end at or before the start leaves the length out, and the tool runs on to the end of the
    // file.
    if (endMs > startMs)
        arguments << QStringLiteral("-t") << QString::number((endMs - startMs) / 1000);
    // Raw rgb24 pictures go to standard output with nothing between them, three bytes a pixel,
    // which is what countFrames and showNextFrame reckon with.
    arguments << QStringLiteral("-f") << QStringLiteral("image2pipe") << QStringLiteral("-pix_fmt")
              << QStringLiteral("rgb24") << QStringLiteral("-vcodec") << QStringLiteral("rawvideo")
              << QStringLiteral("-");
    // The arguments go as a list without a shell, so a file name with spaces needs no quoting.
    m_process->start(program, arguments);
}

void FFMPEGTest::runTask()
{
    // Starts again from the first picture; those already collected are kept and shown anew.
    m_shownFrames = 0;
    showNextFrame();
}

void FFMPEGTest::showNextFrame()
{
    if (m_shownFrames >= m_frameCount) {
        // Nothing new yet: look again while the tool still runs.
        if (m_process->state() != QProcess::NotRunning)
            m_showTimer->start(500);
        return;
    }
    const qsizetype frameBytes = qsizetype(m_width) * m_height * 3;
    // The stride is given because the rows are packed without padding, which QImage would
    // otherwise assume up to a multiple of four bytes. At 1920x1080 the third picture starts at 2
    // * 6220800 = 12441600.
    const QImage image(reinterpret_cast<const uchar*>(m_frames.constData()) + m_shownFrames * frameBytes, m_width,
                       m_height, m_width * 3, QImage::Format_RGB888);
    // The image only points into m_frames, whose memory may move when more output is appended; the
    // copy has its own pixels.
    ui->label->setPixmap(QPixmap::fromImage(image.copy()));
    ++m_shownFrames;
    m_showTimer->start(1000);
}
