#pragma once

// Developer checks of the FFmpeg libraries the program is linked with.

#include <QString>

class QGraphicsVideoItem;

// Prints "HWAccel: <name>" for every hardware device type FFmpeg offers.
void testHwaccel();
// 0 when FFmpeg's "delogo" filter is there, -1 when it is not.
int testopenfile2(QGraphicsVideoItem* item);
// Logs the linked format library's version, then testopenfile2's result.
int testFFMPEG2();
// Opens a local file, finds its video stream and opens its decoder, logging
// what it found: 0 when the decoder opened, -1 otherwise.
int testopenfile(const QString& fileName);
