/*
 * Draws the pictures once in the constructor; callers pick them by index, so the order of
 * appending must stay.
 */
#include "workspace/MyImage.h"

#include <QImage>
#include <QPainter>

QPixmap MyImage::dot(const QColor& color)
{
    QImage image(10, 10, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRect(0, 0, 10, 10));
    // Painting has to finish before the image is converted.
    p.end();
    return QPixmap::fromImage(image);
}

MyImage::MyImage()
{
    pixmaps << dot(QColor(255, 59, 48)) << dot(QColor(0, 220, 84)) << dot(QColor(142, 142, 146))
            << dot(QColor(255, 142, 0)) << dot(QColor(81, 79, 189)) << dot(QColor(78, 201, 176));
    const QImage tv(QStringLiteral(":/new/1_1image/Resource/image/Dunmarsh/1.1/music.note.tv.fill.svg"));
    // Ignoring the aspect ratio gives exactly 112 x 63 whatever the source's shape.
    pixmaps << QPixmap::fromImage(tv.scaled(112, 63, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
