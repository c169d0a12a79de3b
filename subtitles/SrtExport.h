#pragma once

// Saving a subtitle document as an SRT file, as both subtitle pages do it:
// the file asked for (the dialog starting in Downloads), written aside and put in place
// whole, a failure said.

class My_video_subORC;
class QWidget;

namespace SrtExport {

// Asks where ("保存srt文件", "Files (*.srt)") and writes getSRT_string(mode)
// there in UTF-8. False when cancelled or failed; a failure is shown.
bool saveAs(QWidget* parent, const My_video_subORC& doc, int mode);

} // namespace SrtExport
