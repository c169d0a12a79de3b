#include "subtitles/SrtExport.h"

#include "document/OutputFile.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SubtitleDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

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

// Beside the imported file, never the file itself: a translated export one
// click away from replacing the captions it came from would lose them. A
// translated export carries its language's code (x.en.srt); a name that any
// file has gives way to a free one.
QString proposedPath(const My_video_subORC& doc, int mode, const SourceFiles::Source& imported)
{
    if (imported.path.isEmpty())
        return OutputFile::dialogFolder();
    const QFileInfo source(imported.path);
    const QString base = source.dir().filePath(source.completeBaseName());
    const QString target = doc.currentTargetLanguage();
    const bool translated = mode != -1 && !target.isEmpty();
    return SourceFiles::proposal(base + (translated ? QLatin1Char('.') + target : QString()) + kSuffix);
}

} // namespace

bool SrtExport::saveAs(QWidget* parent, const My_video_subORC& doc, int mode, const SourceFiles::Source& imported)
{
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    if (!doc.hasSrtText(mode)) {
        dialogs.message(parent, QMessageBox::Warning, QStringLiteral("导出失败"), emptyReason(doc, mode));
        return false;
    }
    const QString path = OutputFile::savePath(
        dialogs.saveFileName(parent, QStringLiteral("保存srt文件"), proposedPath(doc, mode, imported),
                             QStringLiteral("Files (*.srt)")),
        kSuffix);
    if (path.isEmpty())
        return false;
    // The imported file is this page's to replace, when the user says so;
    // any other source (a task's video, the other page's import) is refused.
    const bool isImported = SourceFiles::is(path, imported);
    if (const std::optional<SourceFiles::Source> source = isImported ? std::nullopt : SourceFiles::at(path)) {
        dialogs.message(parent, QMessageBox::Warning, QStringLiteral("导出失败"), SourceFiles::refusal(path, *source));
        return false;
    }
    const auto failed = [&](int error) {
        dialogs.message(parent, QMessageBox::Warning, QStringLiteral("导出失败"),
                        QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + writeErrorText(error));
        return false;
    };
    // Asked here, not by the dialog: the question names the imported file
    // as such.
    const auto askReplace = [&](const QString& replaced) {
        const QString question =
            isImported
                ? replaced + QStringLiteral(" 是本页导入的字幕文件,替换后其中原来的字幕将被导出的内容取代。要替换它吗?")
                : OutputFile::replaceQuestion(replaced);
        return dialogs.confirm(QStringLiteral("保存srt文件"), question, QStringLiteral("替换"), QStringLiteral("取消"));
    };
    if (const int error = OutputFile::confirmReplace(path, askReplace))
        return error == ECANCELED ? false : failed(error);
    // Written aside and put in place whole: a failed export leaves the old
    // file as it was and no half file.
    if (const int error = writeWholeFile(path, doc.getSRT_string(mode).toUtf8()))
        return failed(error);
    return true;
}
