#pragma once

// Copying one task's analysis settings to others through the clipboard: the
// text written, the checks of a text read back (the clipboard is outside
// input), and applying the settings to a task. No widgets here.

#include "workspace/MyClipData.h"

#include <QSize>
#include <QString>

class DraftContentObj;
namespace Mlt {
class Properties;
}

namespace AnalysisSettingsClip {

enum class Read {
    Ok,
    Empty,    // nothing on the clipboard
    Foreign,  // not analysis settings, or not sound ones
};

// The Base64 text of the task's settings; its preset set is stored empty
// first when the task has none.
QString copyText(DraftContentObj& task);
void fill(DraftContentObj& task, MyClipData& data);

// Reads and checks a clipboard text: Base64 of a MyClipData stream, kind 2, a
// rectangle of four finite numbers, modes in range, a sensible picture size.
Read read(const QString& text, MyClipData& data);
// The warning for a refused text (title "错误").
QString refusal(Read result);

// The task's picture size as the copy records it and the paste compares it.
QSize frameSize(DraftContentObj& task);
// Applies the settings: crop rectangle, both modes, the preset from its text;
// none of them when the task could then not be saved and opened again, whose
// reason, in the user's words, is returned.
QString apply(const MyClipData& data, DraftContentObj& task);
// The warning line of a target that kept its settings for `reason`.
QString refusedLine(int row, const QString& name, const QString& reason);
// The warning line of a target whose picture size differs.
QString sizeMismatchLine(int row, const QString& name, QSize clip, QSize task);
// "拷贝完成", with the note that only the first of three or more was copied.
QString copyNote(int selectedCount);
// The warning after a paste that found differing sizes.
QString pasteWarning(const QString& lines);

// The preset set as "name=value" lines and back.
QString presetText(Mlt::Properties& preset);
void presetFromText(const QString& text, Mlt::Properties& preset);

} // namespace AnalysisSettingsClip
