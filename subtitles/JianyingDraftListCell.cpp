#include "subtitles/JianyingDraftListCell.h"

#include "subtitles/DraftFile.h"
#include "subtitles/DraftsInfo.h"
#include "ui_JianyingDraftListCell.h"

#include <QBuffer>
#include <QDateTime>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPixmap>
#include <QThreadPool>
#include <QTime>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr double kCoverSide = 120.0;

// Covers are decoded aside, two at a time: the list scrolls on meanwhile.
// At the end of the program the pool waits for the covers being decoded (a
// row that went has cancelled the rest).
QThreadPool* coverPool()
{
    static struct Pool : QThreadPool
    {
        Pool() { setMaxThreadCount(2); }
    } pool;
    return &pool;
}

// The cover as the cell shows it, at most kCoverSide pixels a side: read
// only from a regular file of at most DraftFile::kCoverBound bytes whose
// header declares at most DraftFile::kCoverPixelBound pixels; null
// otherwise. A picture larger than shown is decoded at the shown size where
// its format can (a JPEG decodes a fraction of its pixels).
QImage coverOf(const QString& path)
{
    QByteArray bytes;
    if (DraftFile::read(path, DraftFile::kCoverBound, DraftFile::Links::Follow, &bytes, nullptr)
        != DraftFile::Status::Read)
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isEmpty() || qint64(size.width()) * size.height() > DraftFile::kCoverPixelBound)
        return {};
    const double s = qMin(kCoverSide / size.width(), kCoverSide / size.height());
    const QSize shown(int(size.width() * s), int(size.height() * s));
    if (shown.isEmpty())
        return {};
    if (s < 1)
        reader.setScaledSize(shown);
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};
    return picture.scaled(shown, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

} // namespace

QString formatSize(qint64 bytes)
{
    const double value = double(bytes);
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(value / 1024, 0, 'f', 2);
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(value / 1048576, 0, 'f', 2);
    return QStringLiteral("%1 GB").arg(value / 1073741824, 0, 'f', 2);
}

QString formatDuration(qint64 microseconds)
{
    // Reduced to one day first: addSecs takes an int.
    const qint64 seconds = microseconds / 1000000;
    return QTime(0, 0).addSecs(int(seconds % 86400)).toString(QStringLiteral("hh:mm:ss"));
}

QString formatTimestamp(qint64 microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000).toLocalTime().toString(QStringLiteral("MM/dd"));
}

JianyingDraftListCell::JianyingDraftListCell(const DraftsInfo* info, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_JianyingDraftListCell)
{
    ui->setupUi(this);
    ui->image_label->setText(QString());
    ui->image_label->setAlignment(Qt::AlignCenter);
    ui->image_label->setFixedSize(60, 60);
    m_cover = new QFutureWatcher<QImage>(this);
    connect(m_cover, &QFutureWatcherBase::finished, this, [this] {
        const QImage cover = m_cover->isCanceled() ? QImage() : m_cover->result();
        if (!cover.isNull())
            ui->image_label->setPixmap(QPixmap::fromImage(cover));
        m_coverPending = false;
    });
    m_cover->setFuture(QtConcurrent::run(coverPool(), coverOf, info->draft_cover));
    ui->name_label->setTextFormat(Qt::PlainText);
    ui->name_label->setText(info->draft_name);
    ui->size_label->setText(formatSize(info->draft_timeline_materials_size));
    ui->duration_label->setText(formatDuration(info->tm_duration));
    ui->time_label->setText(formatTimestamp(info->tm_draft_modified));
}

QSize JianyingDraftListCell::formSize()
{
    static const QSize size = [] {
        QWidget widget;
        Ui_JianyingDraftListCell form;
        form.setupUi(&widget);
        return widget.size();
    }();
    return size;
}

JianyingDraftListCell::~JianyingDraftListCell()
{
    // A cover not yet begun is not read for a row that went.
    m_cover->cancel();
    delete ui;
}
