#pragma once

// Saving a subtitle document as an SRT file, as both subtitle pages do it:
// the file asked for, written aside and put in place whole, a failure said.

#include <QString>

class My_video_subORC;
class QWidget;

namespace SrtExport {

// Asks where ("保存srt文件", "Files (*.srt)") and writes getSRT_string(mode)
// there in UTF-8. The dialog proposes `sourcePath`'s name with ".srt" beside
// it, or starts in Downloads without one; a name chosen without ".srt" gets
// it. An export without any caption text is refused before asking. False
// when refused, cancelled or failed; a refusal or failure is shown.
bool saveAs(QWidget* parent, const My_video_subORC& doc, int mode, const QString& sourcePath = QString());

} // namespace SrtExport
