/*
 * Loads a draft's JSON into root, hands its caption segments out as blocks and appends translated
 * tracks when saving. Both read paths go through adopt(), which runs its checks before it sets a
 * member, and then readGetInit(), which derives texts and tracks from root. appendBlocks() stamps
 * each block with its track and segment positions, and saveDraft() finds the segments again by
 * those numbers, so no other draft may be loaded in between. Writes end in saveFile_base(), which
 * compares the file with the stored size and hash first and updates them afterwards. Saving leaves
 * root as read.
 */
#include "subtitles/Draft.h"

#include "settings/RegularFile.h"
#include "settings/WholeFile.h"
#include "subtitles/DraftFile.h"
#include "subtitles/My_video_subORC.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <cerrno>

namespace {

// Draft times are in microseconds. Division cuts toward zero, so 1999 becomes 1 ms, and anything
// negative ends at 0.
qint64 clampedMs(qint64 us)
{
    return qMax<qint64>(0, us / 1000);
}

// To see whether the file changed, not against an attacker: a fast one.
QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
}

} // namespace

bool Draft::readFile(QString path)
{
    QByteArray bytes;
    QString reason;
    switch (DraftFile::read(path, DraftFile::kContentBound, DraftFile::Links::Refuse, &bytes, &reason)) {
    case DraftFile::Status::Read:
        // The text goes once parsed, before the captions are looked at.
        if (!adopt(std::move(bytes), path))
            return false;
        readGetInit();
        return true;
    // This reason is already a full sentence; the others begin with the file's fault and need the
    // word for "draft" in front.
    case DraftFile::Status::CannotOpen:
        errorText = reason;
        return false;
    default:
        errorText = QStringLiteral("草稿") + reason;
        return false;
    }
}

// The caller keeps its own reference to the bytes, so unlike in readFile() the text is not freed
// during parsing.
bool Draft::readJson(const QByteArray& bytes, const QString& path)
{
    if (!adopt(bytes, path))
        return false;
    readGetInit();
    return true;
}

// Works on locals until the last check has passed, so a refused file leaves root, filePath and the
// stored hash of the previous draft usable.
bool Draft::adopt(QByteArray bytes, const QString& path)
{
    DraftJson json;
    const QJsonDocument doc = json.parse(bytes);
    // Asked before the null check, so that a file over the limits is reported as too large and not
    // as broken JSON.
    if (!json.refusal().isEmpty()) {
        errorText = QStringLiteral("草稿过大,") + json.refusal() + QLatin1Char(':') + DraftFile::quoted(path);
        return false;
    }
    if (doc.isNull() || !doc.isObject()) {
        errorText = QStringLiteral("无法解析 JSON 数据:") + DraftFile::quoted(path);
        return false;
    }
    // Both must be taken before the bytes are dropped; checkUnchanged() compares the file with
    // them before each write.
    const qint64 size = bytes.size();
    const QByteArray hash = hashOf(bytes);
    bytes = QByteArray();
    // Each caption segment becomes a block of its own, at some hundreds of
    // bytes even when it is "{}".
    const qsizetype segments = captionSegmentCount(doc.object());
    if (segments > DraftFile::kSegmentBound) {
        errorText = QStringLiteral("草稿过大,字幕片段过多(%1 个,上限 %2 个):")
                        .arg(segments)
                        .arg(DraftFile::kSegmentBound)
                    + DraftFile::quoted(path);
        return false;
    }
    // The JSON inside the caption materials is held to the same counts.
    const QJsonArray materials =
        doc.object().value(QLatin1String("materials")).toObject().value(QLatin1String("texts")).toArray();
    for (const QJsonValue& material : materials) {
        const QString content = material.toObject().value(QLatin1String("content")).toString();
        const QString refusal = Draft_Text::isJsonForm(content) ? DraftJson::countsRefusal(content) : QString();
        if (!refusal.isEmpty()) {
            errorText = QStringLiteral("草稿过大,字幕内容中") + refusal + QLatin1Char(':') + DraftFile::quoted(path);
            return false;
        }
    }
    // No failure is possible from here on, so the members change together.
    root = doc.object();
    filePath = path;
    m_json = std::move(json);
    m_size = size;
    m_hash = hash;
    qDebug() << "草稿项目路径" << path;
    return true;
}

// texts keeps every material at its place in the JSON, but tracks numbers the caption tracks only:
// with a video track followed by two caption tracks, tracks[0] is the second JSON track.
void Draft::readGetInit()
{
    texts.clear();
    tracks.clear();
    const QJsonArray materials = root.value(QLatin1String("materials")).toObject().value(QLatin1String("texts")).toArray();
    for (const QJsonValue& material : materials)
        texts.append(Draft_Text(material.toObject()));
    const QJsonArray all = root.value(QLatin1String("tracks")).toArray();
    for (const QJsonValue& value : all) {
        const QJsonObject track = value.toObject();
        if (isCaptionTrack(track))
            tracks.append(Draft_track(track));
    }
}

// A missing attribute reads as 0 and so counts as visible. Reading and counting share this test,
// which keeps the segment limit in step with what is loaded.
bool Draft::isCaptionTrack(const QJsonObject& track)
{
    // Hidden caption tracks carry another attribute and stay untranslated.
    return track.value(QLatin1String("type")).toString() == QLatin1String("text")
           && track.value(QLatin1String("attribute")).toInteger(0) == 0;
}

// Takes the parsed object and not root, because adopt() needs the count before it accepts the
// file. Elements that are no objects count too.
qsizetype Draft::captionSegmentCount(const QJsonObject& content)
{
    qsizetype count = 0;
    for (const QJsonValue& value : content.value(QLatin1String("tracks")).toArray()) {
        const QJsonObject track = value.toObject();
        if (isCaptionTrack(track))
            count += track.value(QLatin1String("segments")).toArray().size();
    }
    return count;
}

// The blocks are added after those already in doc; sub_list is not cleared first.
void Draft::appendBlocks(My_video_subORC& doc) const
{
    QHash<QString, qsizetype> materialAt;
    // Going backwards lets earlier entries overwrite later ones: for ids A, B, A the value of A is
    // first 2, then 0.
    for (qsizetype i = texts.size() - 1; i >= 0; --i)
        materialAt.insert(texts[i].id, i); // the first material of an id wins
    for (qsizetype t = 0; t < tracks.size(); ++t) {
        const QList<Draft_segment_text>& segments = tracks[t].segments;
        for (qsizetype s = 0; s < segments.size(); ++s) {
            const Draft_segment_text& segment = segments[s];
            qint64 end = 0;
            // Skipping leaves the numbering alone: if segment 1 is dropped, the next block still
            // carries draft_segment 2, as saveDraft() expects.
            if (__builtin_add_overflow(segment.start, segment.duration, &end)) {
                qWarning() << "字幕片段的时间超出范围,未读取:" << segment.id;
                continue;
            }
            My_sub_ok block;
            block.start_ms = clampedMs(segment.start);
            // The end is summed in microseconds before rounding. Start 1999 with duration 1 gives
            // 1 ms to 2 ms; adding the rounded values would give an empty caption.
            block.end_ms = clampedMs(end);
            // A segment with an unknown material still yields a block, without text from the
            // draft; saveDraft() later skips it.
            const qsizetype m = materialAt.value(segment.material_id, -1);
            if (m >= 0)
                block.text = texts[m].lines.join(QLatin1Char(' '));
            block.draft_track = int(t);
            block.draft_segment = int(s);
            doc.sub_list.append(block);
        }
    }
}

// Builds the new content in a copy of root, so a failed write changes nothing in memory and a
// later call does not pile up translated tracks.
bool Draft::saveDraft(const My_video_subORC& doc, int mode)
{
    const QString lang = doc.currentTargetLanguage();
    // Without a translation every mode writes nothing new: blank captions,
    // or in the two-text modes copies of the source captions alone.
    const bool anyTranslation = std::any_of(doc.sub_list.cbegin(), doc.sub_list.cend(), [&](const My_sub_ok& block) {
        // Mode 0 asks for the translation alone, whatever mode is being saved; blocks with a
        // negative draft_track belong to no segment.
        return block.draft_track >= 0 && My_video_subORC::hasVisibleText(My_video_subORC::captionIn(block, lang, 0));
    });
    if (!anyTranslation) {
        errorText = QStringLiteral("没有可写入的译文:请先翻译");
        return false;
    }
    // A read-only draft is refused by the write, after its backup.
    QByteArray current;
    // One read serves both steps, so the backup holds exactly the bytes that were compared.
    if (!checkUnchanged(&current) || !backupBytes(current))
        return false;
    // Frees up to 256 MB before the enlarged copy is built.
    current = QByteArray();

    QHash<QString, qsizetype> materialAt;
    for (qsizetype i = texts.size() - 1; i >= 0; --i)
        materialAt.insert(texts[i].id, i);
    // Where several blocks name the same segment, the first one is written. The pointers reach
    // into doc.sub_list, which must stay unchanged during this call.
    QHash<QPair<int, int>, const My_sub_ok*> blockOf;
    for (const My_sub_ok& block : doc.sub_list)
        if (block.draft_track >= 0 && !blockOf.contains({block.draft_track, block.draft_segment}))
            blockOf.insert({block.draft_track, block.draft_segment}, &block);

    // Qt's JSON values are shared until modified, so the edits below detach from root and do not
    // reach it.
    QJsonObject out = root;
    QJsonObject materials = out.value(QLatin1String("materials")).toObject();
    QJsonArray outTexts = materials.value(QLatin1String("texts")).toArray();
    QJsonArray outTracks = out.value(QLatin1String("tracks")).toArray();
    for (qsizetype t = 0; t < tracks.size(); ++t) {
        QJsonObject trackObj = tracks[t].json;
        // The original track stays in the output, so its copy needs an id of its own.
        trackObj.insert(QLatin1String("id"), generateUpperCaseUuid());
        const QJsonArray segments = trackObj.value(QLatin1String("segments")).toArray();
        QJsonArray newSegments;
        // s counts all segments of the stored JSON, including those skipped below, because it must
        // equal the draft_segment given out by appendBlocks().
        for (qsizetype s = 0; s < segments.size(); ++s) {
            QJsonObject seg = segments.at(s).toObject();
            const My_sub_ok* block = blockOf.value({int(t), int(s)}, nullptr);
            const qsizetype m = materialAt.value(seg.value(QLatin1String("material_id")).toString(), -1);
            // A segment that was not read (its times), shows no caption
            // material or has no caption to carry is left out of the copy.
            if (!block || m < 0)
                continue;
            const QString caption = My_video_subORC::captionIn(*block, lang, mode);
            if (!My_video_subORC::hasVisibleText(caption))
                continue;
            QJsonObject material = texts[m].get_content_from_tr(caption);
            const QString materialId = generateUpperCaseUuid();
            // With the old id, a lookup that takes the first match would find the source material
            // and the copy would show the untranslated text.
            material.insert(QLatin1String("id"), materialId);
            seg.insert(QLatin1String("id"), generateUpperCaseUuid());
            seg.insert(QLatin1String("material_id"), materialId);
            outTexts.append(material);
            newSegments.append(seg);
        }
        // A copy without a caption would be an empty track in the editor.
        if (newSegments.isEmpty())
            continue;
        trackObj.insert(QLatin1String("segments"), newSegments);
        // Added behind the existing tracks, whose positions therefore stay as they were.
        outTracks.append(trackObj);
    }
    // value() and toObject() gave copies, so the changed parts have to be put back from the inside
    // out.
    materials.insert(QLatin1String("texts"), outTexts);
    out.insert(QLatin1String("materials"), materials);
    out.insert(QLatin1String("tracks"), outTracks);
    return saveFile_base(out);
}

// Works after saveDraft() too, since the stored hash then describes the translated file. It makes
// no backup, and the JSON is laid out anew with indentation, so the bytes may differ from the
// original.
bool Draft::saveRawDraft()
{
    return saveFile_base(root);
}

// A rename needs write permission on the folder, not on the file, so without this test a read-only
// draft would be replaced all the same.
bool Draft::checkWritable()
{
    const QFileInfo info(filePath);
    // Root may write anything; a file without write bits is still taken as
    // the user's wish to keep it.
    const QFileDevice::Permissions anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!info.isWritable() || !(info.permissions() & anyWrite)) {
        errorText = QStringLiteral("无法保存文件:") + DraftFile::quoted(filePath) + QStringLiteral("\n文件是只读的");
        return false;
    }
    return true;
}

// Called after a successful write, so that the next save recognises our own output and does not
// take it for a change by the editor.
void Draft::remember(const QByteArray& bytes)
{
    m_size = bytes.size();
    m_hash = hashOf(bytes);
}

// Compares content and not timestamps: a file that was only touched passes. Before the first read
// m_size is -1, which no file matches.
bool Draft::checkUnchanged(QByteArray* current)
{
    QString reason;
    switch (DraftFile::read(filePath, DraftFile::kContentBound, DraftFile::Links::Refuse, current, &reason)) {
    case DraftFile::Status::Read:
        break;
    case DraftFile::Status::CannotOpen:
        errorText = QStringLiteral("无法保存文件:") + DraftFile::quoted(filePath) + QLatin1Char('\n') + reason;
        return false;
    default:
        errorText = QStringLiteral("无法保存文件:") + DraftFile::quoted(filePath) + QStringLiteral("\n草稿") + reason;
        return false;
    }
    // The editor may have saved the draft since: writing now would lose that.
    if (current->size() != m_size || hashOf(*current) != m_hash) {
        const QString changed = QFileInfo(filePath).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        errorText = QStringLiteral("无法保存文件:") + DraftFile::quoted(filePath)
                    + QStringLiteral("\n草稿在读取后被修改过(%1),为不覆盖这些修改没有写入。"
                                     "可先“导出srt字幕”保留译文,再重新载入草稿列表并打开此草稿。")
                          .arg(changed);
        return false;
    }
    return true;
}

bool Draft::saveFile_base(const QJsonObject& obj)
{
    QByteArray current;
    // Compared again although saveDraft() already did so, because the backup and the building of
    // the copy lie in between, and saveRawDraft() comes here without an earlier check.
    if (!checkUnchanged(&current) || !checkWritable())
        return false;
    current = QByteArray();
    const QByteArray bytes = m_json.toJson(QJsonDocument(obj), QJsonDocument::Indented);
    // Written aside and renamed over the draft: a full disk or a crash never
    // leaves the editor's draft cut short.
    if (const int error = DraftFile::replace(filePath, bytes)) {
        errorText = QStringLiteral("无法保存文件:") + DraftFile::quoted(filePath) + QLatin1Char('\n') + writeErrorText(error);
        return false;
    }
    // Left undone on failure, so the stored hash still fits the old file and the save can be tried
    // again.
    remember(bytes);
    return true;
}

QString Draft::backupFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))
        .filePath(QStringLiteral("Pelvane/backupDraft"));
}

QString Draft::backupStem(const QString& draftName)
{
    // The name comes from the editor's index: separators, control characters
    // and length are taken out so the backup stays inside its folder and its
    // name fits the file system (about 240 bytes for 60 characters).
    QString stem;
    for (const QChar c : draftName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            stem += QLatin1Char('_');
        else
            stem += c;
        if (stem.size() >= 60)
            break;
    }
    // The cut at 60 units can split a pair: 59 letters and an emoji end in a lone high surrogate,
    // which is removed, leaving 59.
    if (!stem.isEmpty() && stem.back().isHighSurrogate())
        stem.chop(1);
    return stem;
}

// Copies whatever the file holds now, without comparing it with what was read.
bool Draft::backupDraft()
{
    QByteArray bytes;
    QString reason;
    if (DraftFile::read(filePath, DraftFile::kContentBound, DraftFile::Links::Refuse, &bytes, &reason)
        != DraftFile::Status::Read) {
        qDebug() << "文件拷贝失败";
        errorText = QStringLiteral("无法备份草稿,没有写入:") + reason;
        return false;
    }
    return backupBytes(bytes);
}

bool Draft::backupBytes(const QByteArray& bytes)
{
    const QString dir = backupFolder();
    const QFileInfo info(filePath);
    qDebug() << name << info << info.baseName();
    if (!QDir().mkpath(dir)) {
        qDebug() << "文件拷贝失败";
        errorText = QStringLiteral("无法备份草稿,没有写入:无法创建文件夹 ") + dir;
        return false;
    }
    // For a draft "Trip" with the file a.json the names tried are Trip_a.json, Trip_a_1.json,
    // Trip_a_2.json. baseName() stops at the first dot and suffix() starts after the last, so a
    // middle part is dropped.
    const QString stem = backupStem(name) + QLatin1Char('_') + info.baseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // Created only where no entry is, so taking the next name is one step.
    for (int n = 0;; ++n) {
        const QString target =
            QDir(dir).filePath((n == 0 ? stem : stem + QLatin1Char('_') + QString::number(n)) + suffix);
        const int error = createWholeFile(target, bytes, 0666);
        if (error == 0) {
            qDebug() << "文件拷贝成功：" << target;
            return true;
        }
        // Only a taken name leads to another try; a full disk or a missing permission would fail
        // under every name. The cap ends the loop.
        if (error != EEXIST || n == 1000000) {
            qDebug() << "文件拷贝失败";
            errorText = QStringLiteral("无法备份草稿,没有写入:无法复制到 ") + DraftFile::quoted(target) + QLatin1Char('\n')
                        + writeErrorText(error);
            return false;
        }
    }
}

QString Draft::generateUpperCaseUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
