#pragma once

// What a task takes once opened, weighed from what its text holds: each kind
// of service as measured, what MLT's "text" filter has pango draw, and the
// pieces MLT's reader joins. The numbers weighed are the ones MLT and pango
// are handed (MLT's own conversion of a property, its defaults for what is
// not written, pango's 32-bit scale of a size). Whatever bounds the opening
// of tasks by this model backs it with what opening them really takes.

#include "engines/TaskServices.h"

#include <QString>

// The microseconds MLT's reader takes joining the pieces of `value` as the
// task reader hands it over.
qint64 propertyJoinUs(const QString& value);

// The memory a task of `counts` takes once opened and drawn, in kB, and the
// milliseconds of a core it takes to open and draw its picture, as measured
// of each thing it holds (bench_hostile_project weighs each kind): a task,
// its entries, its services by kind (TaskCounts::weightKb and weightUs),
// the filters acting at once, the characters of text beyond what its
// services are written with (a long property, which its reader copies a
// few times), and what its texts draw (TaskCounts::drawnKb, held only while
// a frame is drawn). What a project's tasks take together is bounded by
// them, and backed by what opening really takes (bench_weighing sets the two
// side by side).
qint64 taskMemoryKb(const TaskCounts& counts);
qint64 taskOpenMs(const TaskCounts& counts);

// The properties of MLT's "text" filter the drawing is weighed from, as the
// filter holds them: a property not written keeps the filter's default.
struct TextFilterValues
{
    QString argument = QStringLiteral("text");
    QString size = QStringLiteral("48");
    QString outline = QStringLiteral("0");
    QString pad = QStringLiteral("0");
    QString family = QStringLiteral("Sans");
};

// The pixels pango draws a text filter's "size" at, read at `fps`: MLT
// reads it as an int, pango is handed 1024 times it in 32 bits. -1 when it
// is past the largest picture side (or pango would refuse it): no caption
// needs such a size, and it weighs the most.
int textPixels(const QString& size, double fps);

// What MLT's "text" filter of `values`, read at `fps`, takes to draw a frame
// of `width` x `height` it acts on: pango draws the whole text at its size,
// however large against the frame, and lays out every character (walked by
// code points, as HarfBuzz shapes them); the picture and its copies, and
// that layout. A size or pad pango cannot draw weighs the most.
void weighTextDrawing(const TextFilterValues& values, double fps, int width, int height, int* kb, int* us);

// The largest picture of a task the opening draws for its row (the row
// shows it at half that size, for dense screens): the frame fitted within,
// so that services draw at that size, whatever the profile's.
constexpr int kRowPictureWidth = 224;
constexpr int kRowPictureHeight = 126;

// What MLT draws for a service of `element` and `service` on each frame it
// acts on, the profile's frame being `width` x `height`: the pictures it
// makes and copies at that size (a clip's picture, a colour, a background,
// a track laid over another), kB at the peak and microseconds of a core.
// Services of sound, or that set properties only, draw nothing; "text" is
// weighed by weighTextDrawing.
void weighPictureDrawing(const QString& element, const QString& service, int width, int height, int* kb, int* us);

// A clip's file as its probe finds it.
struct ClipFile
{
    int width = 0;  // of its picture; 0 for a sound file
    int height = 0;
    QString codec;  // its picture's decoder, as FFmpeg names it
    qint64 bytes = 0;
    qint64 frames = 0;       // its length in pictures
    qint64 keyInterval = 0;  // the most pictures decoded to reach one
};

// What MLT's media producer of `file` takes once opened: kB held and
// microseconds of a core. Before its file is probed, a media producer
// weighs kUnprobedClipKb and kUnprobedClipUs (weighService).
void weighClip(const ClipFile& file, int* kb, int* us);
// What the row's picture of `file` takes: its key frame nearest the middle,
// the one frame decoded (document/KeyFramePicture), kB held at the peak and
// microseconds of a core.
void weighClipPicture(const ClipFile& file, int* kb, int* us);
constexpr int kUnprobedClipKb = 300;
constexpr int kUnprobedClipUs = 25000;

// What one service of `element` and `service` adds to TaskCounts::weightKb
// and weightUs; a picture's "resource" (pixbuf) weighs by its header.
void weighService(const QString& element, const QString& service, const QString& resource, TaskCounts& counts);
