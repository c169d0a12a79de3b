#pragma once

// The check of a task MLT XML text from outside (a project file) before MLT
// reads it. MLT's XML reader would follow external entities, make any service
// named in the text (an FFmpeg filter that writes files, an "xml" producer of
// another file), let a service load what its properties name (a luma
// transition's "resource" read as another MLT document), recurse for ever
// into a playlist that holds itself, divide by a zero frame rate and decode
// for days on a clip length of 2^31. The guard refuses such a text with its
// reason (engines/TaskServices says what a task may hold), or returns it with
// the lengths and ranges clamped to what its media really hold and every
// media path absolute. A clip is cut at its medium's end; everything else
// (gaps, repeats, still pictures, effect ranges) at twice what the task's
// media clips fill laid end to end, each played once, and every playlist
// stops there. A task that would still hold more than its bounds
// (engines/TaskServices) is refused: MLT would take minutes to read it, or
// recurse past its stack.

#include "engines/TaskServices.h"

#include <QString>

#include <functional>

struct TaskXmlCheck
{
    QString error;  // why the text is refused; empty when it may be read
    QString xml;    // the text to hand to MLT, clamped
    QString media;  // the medium refused, when that is the reason
    bool cancelled = false;  // `cancelled` said so before a file was probed
    TaskCounts counts;  // what `xml` holds, its clips weighed by their files
    // What the row's picture of its largest clip takes, counted in
    // counts.drawnKb and drawnUs: a picture bounded on its own.
    int pictureKb = 0;
    int pictureUs = 0;
};

// The bounds a text passes as written are checked before any file is
// opened; then each file its clips name is probed once (probeClipMedia),
// `cancelled` asked before each.
TaskXmlCheck checkTaskXml(const QString& xml, const std::function<bool()>& cancelled = {});

// What a task of `xml` takes once opened, to weigh it against its project's
// other tasks: the counts MLT would be handed, read within `limits`, its
// clips weighed by their files; refused as checkTaskXml refuses it. The
// clamped text itself is not made when the text as written is within the
// task's bounds (the reader's clamping only lowers the counts).
TaskXmlCheck weighTaskXml(const QString& xml, const TaskReadLimits& limits,
                          const std::function<bool()>& cancelled = {});
