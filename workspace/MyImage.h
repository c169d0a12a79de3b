#pragma once

// The state dots of the task rows and the placeholder picture, drawn once.
// GUI thread only (pixmaps).

#include <QPixmap>
#include <QVector>

class MyImage
{
public:
    MyImage();

    // 0 error, 1 finished, 2 waiting, 3 cancelled, 4 unknown, 5 running,
    // 6 the placeholder picture (112 x 63).
    QVector<QPixmap> pixmaps;

    static QPixmap dot(const QColor& color);
};
