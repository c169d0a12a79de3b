#pragma once

// The store of tracking runs of a task ("AllMotionTrackers" in its private
// property set) and the reading of a tracker's "results" text into it, apart
// from any window. A project file can carry any text in "results", so the
// reading is strict.

#include "filters/KeyframeText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

namespace Mlt {
class Properties;
}

// Entries "frame~=x y w h o" separated by ";"; fields are separated by blanks
// of any length. An entry is skipped unless it has exactly one "~=", a frame
// that is a decimal 32-bit integer and five finite numbers first; numbers
// after the fifth are ignored.
QList<KeyframeRecord> parseTrackingResults(const QString& text);

// The task's store, made empty when missing or not valid.
std::unique_ptr<Mlt::Properties> trackingStore(Mlt::Properties& taskBag);

// Stores the parsed results as one run named after `when`
// ("yyyy-MM-dd hh:mm:ss"; " (2)", " (3)"... when a run of that name is
// stored already). Returns the run's name; empty when nothing parsed, and
// the store is then neither made nor changed.
QString storeTrackingRun(Mlt::Properties& taskBag, const QString& results, const QDateTime& when);

// The progress dialog's value for a tracking report: -1 leaves it as it is
// (the last frame, and a total of 0 or less, which must not divide).
int trackingPercent(int done, int total);
