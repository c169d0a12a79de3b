#include "subtitles/SrtExport.h"

#include "document/OutputFile.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SubtitleDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kSuffix = QStringLiteral(".srt");

// Why the export of `doc` in `mode` would hold no text.
QString emptyReason(const My_video_subORC& doc, int mode)
{
    if (doc.sub_list.isEmpty())
        return QStringLiteral("没有可导出的字幕");
    const bool translationsOnly = mode != -1 && mode != 1 && mode != 2 && !doc.currentTargetLanguage().isEmpty();
    if (translationsOnly && doc.hasSrtText(-1))
        return QStringLiteral("字幕还没有译文,没有导出:请先翻译");
    return QStringLiteral("字幕都是空的,没有导出");
}

// Whether `path` is the file `source` names (through a link or another
// hard link too).
bool isFile(const QString& path, const QString& source)
{
    if (source.isEmpty())
        return false;
    const OutputFile::FileId a = OutputFile::identify(QFileInfo(path).canonicalFilePath());
    const OutputFile::FileId b = OutputFile::identify(QFileInfo(source).canonicalFilePath());
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Beside the imported file, never the file itself: a translated export one
// click away from replacing the captions it came from would lose them. A
// translated export carries its language's code (x.en.srt).
QString proposedPath(const My_video_subORC& doc, int mode, const QString& sourcePath)
{
    if (sourcePath.isEmpty())
        return OutputFile::dialogFolder();
    const QFileInfo source(sourcePath);
    const QString base = source.dir().filePath(source.completeBaseName());
    const QString target = doc.currentTargetLanguage();
    if (mode != -1 && !target.isEmpty())
        return base + QLatin1Char('.') + target + kSuffix;
    const QString plain = base + kSuffix;
    return isFile(plain, sourcePath) ? base + QStringLiteral("_1") + kSuffix : plain;
}

} // namespace

bool SrtExport::saveAs(QWidget* parent, const My_video_subORC& doc, int mode, const QString& sourcePath)
{
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    if (!doc.hasSrtText(mode)) {
        dialogs.message(parent, QMessageBox::Warning, QStringLiteral("导出失败"), emptyReason(doc, mode));
        return false;
    }
    QString path = dialogs.saveFileName(parent, QStringLiteral("保存srt文件"), proposedPath(doc, mode, sourcePath),
                                        QStringLiteral("Files (*.srt)"));
    if (path.isEmpty())
        return false;
    if (!path.endsWith(kSuffix, Qt::CaseInsensitive))
        path += kSuffix;
    // Asked here, not by the dialog: the question names the imported file
    // as such.
    if (QFileInfo::exists(path)) {
        const QString question =
            isFile(path, sourcePath)
                ? path + QStringLiteral(" 是本页导入的字幕文件,替换后其中原来的字幕将被导出的内容取代。要替换它吗?")
                : path + QStringLiteral(" 已存在,要替换它吗?");
        if (!dialogs.confirm(QStringLiteral("保存srt文件"), question, QStringLiteral("替换"), QStringLiteral("取消")))
            return false;
    }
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
