#include "subtitles/SrtExport.h"

#include "document/OutputFile.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SubtitleDialogs.h"

#include <QSaveFile>

bool SrtExport::saveAs(QWidget* parent, const My_video_subORC& doc, int mode)
{
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    const QString path = dialogs.saveFileName(parent, QStringLiteral("保存srt文件"), OutputFile::dialogFolder(),
                                              QStringLiteral("Files (*.srt)"));
    if (path.isEmpty())
        return false;
    // Written aside and put in place whole: a failed export leaves no half file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(doc.getSRT_string(mode).toUtf8()) < 0
        || !file.commit()) {
        dialogs.message(parent, QMessageBox::Warning, QStringLiteral("导出失败"),
                        QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    return true;
}
