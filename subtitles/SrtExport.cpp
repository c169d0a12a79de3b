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

} // namespace

bool SrtExport::saveAs(QWidget* parent, const My_video_subORC& doc, int mode, const QString& sourcePath)
{
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    if (!doc.hasSrtText(mode)) {
        dialogs.message(parent, QMessageBox::Warning, QStringLiteral("导出失败"), emptyReason(doc, mode));
        return false;
    }
    const QFileInfo source(sourcePath);
    const QString proposal = sourcePath.isEmpty()
                                 ? OutputFile::dialogFolder()
                                 : source.dir().filePath(source.completeBaseName() + kSuffix);
    QString path =
        dialogs.saveFileName(parent, QStringLiteral("保存srt文件"), proposal, QStringLiteral("Files (*.srt)"));
    if (path.isEmpty())
        return false;
    if (!path.endsWith(kSuffix, Qt::CaseInsensitive)) {
        path += kSuffix;
        // The dialog asked about the name without the suffix, not this one.
        if (QFileInfo::exists(path)
            && !dialogs.confirm(QStringLiteral("保存srt文件"), path + QStringLiteral(" 已存在,要替换它吗?"),
                                QStringLiteral("替换"), QStringLiteral("取消")))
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
