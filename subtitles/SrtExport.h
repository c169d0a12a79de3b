#pragma once

// Saving a subtitle document as an SRT file, as both subtitle pages do it:
// the file asked for, written aside and put in place whole, a failure said.

#include "document/SourceFiles.h"

#include <QString>

class My_video_subORC;
class QWidget;

namespace SrtExport {

// Asks where ("保存srt文件", "Files (*.srt)") and writes getSRT_string(mode)
// there in UTF-8. The dialog proposes a name beside the `imported` file
// (identified when it was imported), never that file: with the target
// language's code before ".srt" when the export carries translations
// (x.en.srt), else its name with ".srt"; a name that is a link or a source
// gives way to a free one (x_1.srt); without an imported file it starts in
// Downloads. A name chosen without ".srt" gets it. Replacing a file is asked
// first, and the question says when it is the imported file; any other file
// the program reads from (SourceFiles) is refused. An export without any
// caption text is refused before asking. False when refused, cancelled or
// failed; a refusal or failure is shown, a full disk said as such.
bool saveAs(QWidget* parent, const My_video_subORC& doc, int mode,
            const SourceFiles::Source& imported = SourceFiles::Source());

} // namespace SrtExport
