#pragma once

// Saving a subtitle document as an SRT file, as both subtitle pages do it:
// the file asked for, written aside and put in place whole, a failure said.

#include <QString>

class My_video_subORC;
class QWidget;

namespace SrtExport {

// Asks where ("保存srt文件", "Files (*.srt)") and writes getSRT_string(mode)
// there in UTF-8. The dialog proposes a name beside `sourcePath`, never
// that file: with the target language's code before ".srt" when the export
// carries translations (x.en.srt), else its name with ".srt" (x_1.srt when
// that is the file itself); without a source it starts in Downloads. A name
// chosen without ".srt" gets it. Replacing a file is asked first, and the
// question says when it is the imported file. An export without any caption
// text is refused before asking. False when refused, cancelled or failed; a
// refusal or failure is shown.
bool saveAs(QWidget* parent, const My_video_subORC& doc, int mode, const QString& sourcePath = QString());

} // namespace SrtExport
