#include "subtitles/JianyingDraftListCell.h"

#include "subtitles/DraftFile.h"
#include "subtitles/DraftsInfo.h"
#include "ui_JianyingDraftListCell.h"

#include <QDateTime>
#include <QPixmap>
#include <QTime>

namespace {

// The cover, read only from a regular file of at most DraftFile::kCoverBound
// bytes (the picture reader bounds what it decodes); null otherwise.
QPixmap coverOf(const QString& path)
{
    QByteArray bytes;
    QPixmap cover;
    if (DraftFile::read(path, DraftFile::kCoverBound, DraftFile::Links::Follow, &bytes, nullptr)
        == DraftFile::Status::Read)
        cover.loadFromData(bytes);
    return cover;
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
    const QPixmap cover = coverOf(info->draft_cover);
    // A cover that cannot be loaded has no size to scale by.
    if (!cover.isNull() && cover.width() > 0 && cover.height() > 0) {
        const double s = qMin(120.0 / cover.width(), 120.0 / cover.height());
        ui->image_label->setPixmap(cover.scaled(int(cover.width() * s), int(cover.height() * s),
                                                Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    }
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
    delete ui;
}
