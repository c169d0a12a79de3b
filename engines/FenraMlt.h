#pragma once

// MLT start-up with the program's in-process services, and the small frame and
// task-property helpers that the engines, the document and the analysis share.

#include <QImage>
#include <QString>
#include <cstdint>
#include <framework/mlt_types.h>

namespace Mlt {
class Producer;
class Properties;
class Tractor;
} // namespace Mlt

// Starts MLT with `path` as the module folder (MLT's own when empty),
// registers the program's services and logs whether the probe services exist.
void FenrainitMlt(QString path);

// True once FenrainitMlt has started the factory in this process.
bool FenraMltStarted();

// Lays a QImage over an MLT RGBA buffer: no copy, valid while the frame lives.
void convert_mlt_to_qimage_rgba(uint8_t* image, QImage* out, int width, int height);
// Nothing to copy back: the image from the function above shares MLT's buffer.
void convert_qimage_to_mlt_rgba(QImage* image, uint8_t* out, int width, int height);

QString mltColorToHex(const mlt_color& color);
QString mltColorWithAlphaToHex(const mlt_color& color, unsigned char alpha);

// The task's private property bag; a new wrapper the caller deletes, empty when
// the producer has none.
Mlt::Properties* DraftContentObj_getFenras_Properties_root(Mlt::Producer* producer);
// The export range stored in the bag, or -1/-1.
void DraftContentObj_get_OutRegionInOut(int& in, int& out, Mlt::Properties& bag);
// The metadata producer on the tractor's "background" track, or null; a new
// wrapper that the caller deletes (the producer itself lives with the tractor).
Mlt::Producer* MultitrackModel_getBackgroundFromXML(Mlt::Tractor* tractor);
