#include "document/ProjectFile.h"

#include "document/DraftContentObj.h"
#include "document/ProjectOpening.h"
#include "document/SourceFiles.h"
#include "document/TaskXmlGuard.h"
#include "engines/StorableText.h"
#include "engines/TaskWeight.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <iostream>

namespace {

void reportLine(std::string& error, const QString& line)
{
    std::cerr << line.toLocal8Bit().constData() << std::endl;
    if (!error.empty())
        error += "\n";
    error += line.toStdString();
}

// The user reads `shown`; the standard error keeps `logged`.
void reportLine(std::string& error, const QString& shown, const QString& logged)
{
    std::cerr << logged.toLocal8Bit().constData() << std::endl;
    if (!error.empty())
        error += "\n";
    error += shown.toStdString();
}

QString taskRefusal(const QString& what)
{
    return QStringLiteral("任务的%1，工程保存后将无法再打开").arg(what);
}
// What a task takes once opened, its row's picture left out: a picture past
// its own bound shows the placeholder, and the task opens all the same.
TaskCounts withoutRowPicture(const TaskXmlCheck& check)
{
    TaskCounts counts = check.counts;
    counts.drawnKb = std::max(0, counts.drawnKb - check.pictureKb);
    counts.drawnUs = std::max(0, counts.drawnUs - check.pictureUs);
    return counts;
}

} // namespace

// The project folder of a project file: its folder and complete base name.
// A file without suffix would be its own folder (and ".fenrapro" alone its
// folder's parent): such a file's folder takes its whole name and "_files".
// The file is the one the kernel opens for the name: a project saved through
// a link has its folder beside the file written, not beside the link.
QString ProjectFile::folderOf(const QString& projectFile)
{
    const QString written = fileBehind(projectFile);
    const QFileInfo info(written.isEmpty() ? projectFile : written);
    const QString base = info.completeBaseName();
    if (base.isEmpty() || base == info.fileName())
        return info.absolutePath() + QLatin1Char('/') + info.fileName() + QLatin1String("_files");
    return info.absolutePath() + QLatin1Char('/') + base;
}


TaskCounts ProjectFile::weighedCounts(const QString& xml)
{
    const TaskXmlCheck check = weighTaskXml(xml, TaskReadLimits{});
    return check.error.isEmpty() ? withoutRowPicture(check) : scanTaskXml(xml).counts;
}

QString ProjectFile::countsRefusal(const TaskCounts& counts)
{
    if (const QString text = taskBoundsText(counts); !text.isEmpty())
        return taskRefusal(text);
    // What the reader leaves unopened in a project of this task alone.
    if (taskMemoryKb(counts) > kMaxProjectMemoryKb || taskOpenMs(counts) > kMaxProjectOpenMs)
        return taskRefusal(QStringLiteral("打开所需（绘制文字在内）超过工程能打开的上限（约 %1 MB 内存，或 %2 秒处理器时间）")
                               .arg(kMaxProjectMemoryKb >> 10)
                               .arg(kMaxProjectOpenMs / 1000));
    return QString();
}

QString ProjectFile::textRefusal(const QString& xml)
{
    // As the save weighs a task's text: its bounds, the reader's check, then
    // what the project's tasks take.
    const TaskXmlScan scan = scanTaskXml(xml);
    if (const QString text = taskBoundsText(scan.counts); !text.isEmpty())
        return taskRefusal(text);
    if (!scan.error.isEmpty())
        return QStringLiteral("任务保存后将无法再打开：%1").arg(scan.error);
    return countsRefusal(weighedCounts(xml));
}
QStringList ProjectFile::projectBoundsRefusals(const QStringList& texts, const std::function<bool()>& asked,
                                                   const std::function<bool()>& past, const QString& pastReason)
{
    // Cancelled, or past the opening's bound once the first task is weighed.
    bool firstWeighed = false;
    bool pastBound = false;
    const std::function<bool()> cancelled = [&] {
        if (asked && asked())
            return true;
        pastBound = firstWeighed && past && past();
        return pastBound;
    };
    // A task kept as read holds its text; one opened what it counts. What
    // the tasks after one would take kept is set aside before it is weighed.
    const auto keptKb = [](const QString& text) { return 200 + qint64(text.size()) / 512; };
    const auto keptMs = [](const QString& text) { return 1 + qint64(text.size()) / 100000; };
    qint64 laterKb = 0;
    qint64 laterMs = 0;
    for (const QString& text : texts) {
        laterKb += keptKb(text);
        laterMs += keptMs(text);
    }
    QStringList refusals;
    qint64 usedKb = 0;
    qint64 usedMs = 0;
    // What the opened tasks draw, all of it and the most of one: their
    // pictures are drawn on copies, a few at once (kMaxProjectDrawingKb).
    qint64 drawnKb = 0;
    qint64 mostDrawnKb = 0;
    const auto drawing = [](qint64 all, qint64 most) {
        return std::min(all, std::max(most, std::min(kMaxProjectDrawingKb, kMostPicturesAtOnce * most)));
    };
    const QString cancelledReason = QStringLiteral("the opening was cancelled");
    // A task whose text is one opened before shows that one's picture: the
    // opening draws it once.
    QSet<QString> drawnTexts;
    for (const QString& text : texts) {
        if (cancelled()) {
            while (refusals.size() < texts.size())
                refusals << (pastBound ? pastReason : cancelledReason);
            break;
        }
        laterKb -= keptKb(text);
        laterMs -= keptMs(text);
        // What the tasks before it left: a text of more is not read further.
        const qint64 leftKb = std::max<qint64>(0, kMaxProjectMemoryKb - usedKb - drawing(drawnKb, mostDrawnKb) - laterKb);
        const qint64 leftMs = std::max<qint64>(0, kMaxProjectOpenMs - usedMs - laterMs);
        TaskReadLimits limits;
        limits.entries = int(std::min<qint64>(limits.entries, leftKb / 18));
        limits.services = int(std::min<qint64>(limits.services, leftKb / 10));
        // Its clips weighed by their files, each probed once in the opening;
        // a task refused is kept as read, with its own reason, and takes no more.
        const TaskXmlCheck check = weighTaskXml(text, limits, cancelled);
        if (check.cancelled) {
            while (refusals.size() < texts.size())
                refusals << (pastBound ? pastReason : cancelledReason);
            break;
        }
        firstWeighed = true;
        const TaskCounts counts = withoutRowPicture(check);
        const bool refused = !check.error.isEmpty();
        bool past = false;
        // What it holds once opened, and what its picture draws.
        const bool drawnBefore = drawnTexts.contains(text);
        const qint64 heldKb = taskMemoryKb(counts) - counts.drawnKb;
        const qint64 drawsKb = drawnBefore ? 0
                                           : drawing(drawnKb + counts.drawnKb, std::max<qint64>(mostDrawnKb, counts.drawnKb))
                - drawing(drawnKb, mostDrawnKb);
        const qint64 openMs = taskOpenMs(counts) - (drawnBefore ? counts.drawnUs / 1000 : 0);
        if (!refused) {
            past = heldKb + drawsKb > leftKb || openMs > leftMs;
        } else {
            // Read only as far as the tasks before it left room for.
            const bool narrowed = limits.entries < kMaxTaskEntriesRead || limits.services < kMaxTaskServices;
            past = narrowed && (counts.entries > limits.entries || counts.services > limits.services);
        }
        const bool opens = !refused && !past;
        usedKb += opens ? heldKb : keptKb(text);
        usedMs += opens ? openMs : keptMs(text);
        if (opens && !drawnBefore) {
            drawnKb += counts.drawnKb;
            mostDrawnKb = std::max<qint64>(mostDrawnKb, counts.drawnKb);
            drawnTexts.insert(text);
        }
        if (past)
            refusals << QStringLiteral("工程中的任务合计超过打开后的上限（约 %1 MB 内存，或 %2 秒处理器时间），此任务未打开")
                            .arg(kMaxProjectMemoryKb >> 10)
                            .arg(kMaxProjectOpenMs / 1000);
        else if (refused && check.media.isEmpty())
            refusals << check.error;
        else
            // A medium refused: the reader keeps the task to be pointed at the moved file.
            refusals << QString();
    }
    return refusals;
}

QByteArray ProjectFile::projectJson(const std::vector<TaskBasis*>& tasks, QStringList* texts)
{
    QJsonArray contents;
    double fileVersion = -1;
    for (size_t i = 0; i < tasks.size(); ++i) {
        auto* task = dynamic_cast<DraftContentObj*>(tasks[i]);
        if (!task)
            continue;
        QJsonObject entry;
        entry[QStringLiteral("index")] = int(i);
        const QString xml = task->saveXML();
        entry[QStringLiteral("xml")] = xml;
        contents.append(entry);
        texts->append(xml);
        fileVersion = task->version;
    }
    QJsonObject root;
    root[QStringLiteral("project_contents")] = contents;
    root[QStringLiteral("version")] = fileVersion;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString ProjectFile::saveRefusal(const std::vector<TaskBasis*>& tasks, const QStringList& texts, qint64 bytes)
{
    std::vector<DraftContentObj*> documents;
    for (TaskBasis* task : tasks) {
        if (auto* document = dynamic_cast<DraftContentObj*>(task))
            documents.push_back(document);
    }
    const auto named = [&documents](size_t i) {
        return QStringLiteral("第 %1 个任务“%2”").arg(i + 1).arg(QString::fromStdString(documents[i]->getName()));
    };
    if (documents.size() > size_t(kMaxProjectTasks))
        return QStringLiteral("工程有 %1 个任务，超过一次能打开的 %2 个").arg(documents.size()).arg(kMaxProjectTasks);
    if (bytes > kMaxProjectBytes)
        return QStringLiteral("工程文件将超过 %1 MB，无法再打开").arg(kMaxProjectBytes >> 20);
    // A task kept as it was read is saved as it was: it stays as it is.
    for (size_t i = 0; i < documents.size(); ++i) {
        if (documents[i]->isUnopened())
            continue;
        const QString& xml = texts[int(i)];
        if (const QString character = unstorableName(xml); !character.isEmpty())
            return QStringLiteral("%1含有工程文件无法保存的字符（%2），工程保存后将无法再打开").arg(named(i), character);
        const QString text = taskBoundsText(scanTaskXml(xml).counts);
        if (!text.isEmpty())
            return QStringLiteral("%1的%2，工程保存后将无法再打开").arg(named(i), text);
        // The reader's own check of the very text written. A medium gone
        // since the task was opened is no refusal: the task is kept to be
        // pointed at the moved file, as the reader keeps it.
        const TaskXmlCheck check = checkTaskXml(xml);
        if (!check.error.isEmpty() && check.media.isEmpty())
            return QStringLiteral("%1保存后将无法再打开：%2").arg(named(i), check.error);
    }
    const QStringList refusals = projectBoundsRefusals(texts);
    for (size_t i = 0; i < documents.size(); ++i) {
        if (!refusals[int(i)].isEmpty() && !documents[i]->isUnopened())
            return QStringLiteral("工程中的任务合计超过能打开的上限（打开后约占 %1 MB 内存，或打开约需 %2 秒），从%3起将无法再打开")
                .arg(kMaxProjectMemoryKb >> 10)
                .arg(kMaxProjectOpenMs / 1000)
                .arg(named(i));
    }
    return QString();
}

QString ProjectFile::projectSaveRefusal(const std::vector<TaskBasis*>& tasks)
{
    QStringList texts;
    const QByteArray json = projectJson(tasks, &texts);
    return saveRefusal(tasks, texts, json.size());
}

QString ProjectFile::projectPlaceRefusal(const std::vector<TaskBasis*>& tasks, const QString& file)
{
    // Nothing to compare while nothing has the name.
    if (!SourceFiles::idsOf(file).isEmpty()) {
        for (TaskBasis* task : tasks) {
            auto* document = dynamic_cast<DraftContentObj*>(task);
            if (!document)
                continue;
            for (const SourceFiles::Source& source : SourceFiles::ofTask(*document))
                if (SourceFiles::is(file, source))
                    return SourceFiles::refusal(file, source);
        }
    }
    // The project folder lies beside the file the kernel writes: where the
    // name of its folder cannot be told (bytes that are no text, no /proc
    // and a folder above that may not be read), neither can the folder's.
    if (const ReplacedFile behind = replacedFile(file);
        behind.path.isEmpty() && (behind.folder.get() >= 0 || behind.missingFolder))
        return QStringLiteral("无法确定工程文件所在文件夹的名称（名称不是有效的文字，或系统无法说出），不能在它旁边建立工程文件夹（存放 AI 补丁）：%1")
            .arg(file);
    // The AI patches lie in the project folder: a file with its name (the
    // video clip.mp4 beside clip.mp4.fenrapro) would leave them nowhere.
    const QString folder = folderOf(file);
    const QFileInfo entry(folder);
    if ((entry.exists() || entry.isSymLink()) && !entry.isDir())
        return QStringLiteral("%1 已被一个文件占用，不能用作工程文件夹（存放 AI 补丁）。请换一个工程名。").arg(folder);
    return QString();
}

QString ProjectFile::freeProjectFile(const QString& folder, const QString& base)
{
    const auto taken = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    const QString suffix = QStringLiteral(".fenrapro");
    const int limit = nameLimit(folder);
    for (int k = 0;; ++k) {
        const QString tail = (k > 0 ? QLatin1Char('_') + QString::number(k) : QString()) + suffix;
        const QString file =
            folder + QLatin1Char('/') + fitName(base, limit - int(QFile::encodeName(tail).size())) + tail;
        if (!taken(file) && !taken(folderOf(file)))
            return file;
    }
}

int ProjectFile::saveProject(const std::vector<TaskBasis*>& tasks, std::string path, QString* reason)
{
    if (const QString refusal = projectPlaceRefusal(tasks, QString::fromStdString(path)); !refusal.isEmpty()) {
        std::cerr << "Project not saved: " << refusal.toLocal8Bit().constData() << std::endl;
        if (reason)
            *reason = refusal;
        return -1;
    }
    QStringList texts;
    const QByteArray json = projectJson(tasks, &texts);
    if (const QString refusal = saveRefusal(tasks, texts, json.size()); !refusal.isEmpty()) {
        std::cerr << "Project not saved: " << refusal.toLocal8Bit().constData() << std::endl;
        if (reason)
            *reason = refusal;
        return kSaveRefused;
    }

    // Whole or not at all: a crash or a full disk mid-save must not cost the
    // user the previous project.
    if (const int error = writeWholeFile(QString::fromStdString(path), json)) {
        const QString text = writeErrorText(error);
        std::cerr << "Failed to open the file for writing: " << text.toLocal8Bit().constData() << std::endl;
        if (reason)
            *reason = text;
        return -1;
    }
    std::cout << "Project contents successfully saved to JSON file." << std::endl;
    return 0;
}

std::vector<TaskBasis*> ProjectFile::readProject(std::string path, std::string& error)
{
    const QString file = QString::fromStdString(path);
    std::string refusal;
    const QByteArray data = projectFileBytes(file, refusal);
    if (!refusal.empty()) {
        error += (error.empty() ? "" : "\n") + refusal;
        return {};
    }
    return readProjectData(data, file, error);
}

QByteArray ProjectFile::projectFileBytes(const QString& path, std::string& error)
{
    const RegularFileRead read = readRegularFile(path, kMaxProjectBytes);
    if (!read.error.isEmpty())
        reportLine(error, QStringLiteral("无法读取工程文件：") + readRefusalText(read),
                   QStringLiteral("Failed to open the file for reading: ") + read.error);
    return read.data;
}

QStringList ProjectFile::projectTaskTexts(const QByteArray& data, std::string& error)
{
    QStringList texts;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (document.isNull()) {
        reportLine(error, QStringLiteral("工程文件已损坏，不是有效的 JSON 数据（第 %1 字节处）").arg(parseError.offset),
                   QStringLiteral("Invalid JSON data. (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset));
        return texts;
    }
    const QJsonObject root = document.object();
    const QJsonValue fileVersion = root.value(QStringLiteral("version"));
    if (!fileVersion.isDouble()) {
        reportLine(error, QStringLiteral("工程文件已损坏：没有有效的版本号"),
                   QStringLiteral("Missing or invalid 'version' field in JSON."));
        return texts;
    }
    if (fileVersion.toDouble() > DraftContentObj::currentVersion) {
        const QString text = QStringLiteral("高版本工程文件需要用大于%1版本软件打开").arg(fileVersion.toDouble());
        if (!error.empty())
            error += "\n";
        error += text.toStdString();
        qDebug() << text;
        return texts;
    }
    const QJsonValue contents = root.value(QStringLiteral("project_contents"));
    if (!contents.isArray()) {
        reportLine(error, QStringLiteral("工程文件已损坏：没有任务列表"),
                   QStringLiteral("Missing or invalid 'project_contents' field in JSON."));
        return texts;
    }

    if (contents.toArray().size() > kMaxProjectTasks) {
        const QString text = QStringLiteral("工程有 %1 个任务，超过一次能打开的 %2 个")
                                 .arg(contents.toArray().size())
                                 .arg(kMaxProjectTasks);
        reportLine(error, text);
        return texts;
    }
    for (const QJsonValue& element : contents.toArray()) {
        if (!element.isObject()) {
            reportLine(error, QStringLiteral("工程文件中有一个任务的内容无效"),
                       QStringLiteral("Invalid task object in JSON array."));
            continue;
        }
        const QJsonObject entry = element.toObject();
        const QJsonValue xml = entry.value(QStringLiteral("xml"));
        if (!entry.value(QStringLiteral("index")).isDouble() || !xml.isString()) {
            reportLine(error, QStringLiteral("工程文件中有一个任务的内容无效"),
                       QStringLiteral("Missing or invalid 'index' or 'xml' field in task object."));
            continue;
        }
        texts << xml.toString();
    }
    return texts;
}
std::vector<TaskBasis*> ProjectFile::readProjectData(const QByteArray& data, const QString& path,
                                                         std::string& error)
{
    // As the batch page opens it, within the same bounds.
    std::vector<TaskBasis*> tasks;
    ProjectOpening opening;
    opening.read = [&tasks](DraftContentObj* task, int, int) { tasks.push_back(task); };
    const std::atomic<bool> never{false};
    const std::string refusals = opening.open(data, path, never);
    if (!refusals.empty())
        error += (error.empty() ? "" : "\n") + refusals;
    return tasks;
}
