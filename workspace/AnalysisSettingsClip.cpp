/*
 * Turns a task's analysis settings into Base64 text and back. Copying gathers the settings in
 * fill, and copyText streams and encodes them. Pasting takes two steps: read decodes and checks
 * the text without touching a task, then apply writes the result into a task. apply checks no
 * ranges itself, so its data must have passed read first. The other functions build messages for
 * the user.
 */
#include "workspace/AnalysisSettingsClip.h"

#include "document/DraftContentObj.h"
#include "engines/StorableText.h"
#include "workspace/AnalysisPresets.h"

#include <QBuffer>
#include <QDataStream>
#include <algorithm>
#include <cmath>

namespace AnalysisSettingsClip {

namespace {
// Far beyond any clipboard text of analysis settings: longer ones are not ours.
constexpr int kMaxText = 1 << 20;
// Inclusive limit for each side: 16384 is accepted, 16385 is refused.
constexpr int kMaxSide = 16384;
} // namespace

QSize frameSize(DraftContentObj& task)
{
    return QSize(task.profile.width(), task.profile.height());
}

QString presetText(Mlt::Properties& preset)
{
    QStringList lines;
    for (int i = 0; i < preset.count(); ++i) {
        const char* name = preset.get_name(i);
        const char* value = preset.get(i);
        if (!name || !*name)
            continue;
        // A null value is written as "name=", so it comes back as an empty text.
        const QString text = QString::fromUtf8(value ? value : "");
        // A line per property cannot carry a line break; the removal
        // filter's parameters hold none.
        if (text.contains(QLatin1Char('\n')))
            continue;
        lines << QString::fromUtf8(name) + QLatin1Char('=') + text;
    }
    return lines.join(QLatin1Char('\n'));
}

void presetFromText(const QString& text, Mlt::Properties& preset)
{
    if (text.isEmpty())
        return;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Pasted text: what the task could not keep is cleaned here.
        const int equals = line.indexOf(QLatin1Char('='));
        // Without an equals sign indexOf gives -1, and left(-1) would return the whole line, hence
        // the max. Only the first sign splits: "a=b=c" gives the name "a" and the value "b=c".
        const QString name = storableText(line.left(std::max(0, equals)));
        if (equals <= 0 || name.isEmpty())
            continue;
        preset.set(name.toUtf8().constData(), storableText(line.mid(equals + 1)).toUtf8().constData());
    }
}

void fill(DraftContentObj& task, MyClipData& data)
{
    data.kind = 2;
    data.cropRect = task.cropRect;
    data.videoSize = frameSize(task);
    data.analysefullType = task.analysefullType;
    data.analyseSubRecModeType = task.analyseSubRecModeType;
    const std::unique_ptr<Mlt::Properties> preset = AnalysisPresets::stored(task);
    data.presetProperties = preset ? presetText(*preset) : QString();
}

QString copyText(DraftContentObj& task)
{
    MyClipData data;
    fill(task, data);
    QByteArray bytes;
    // Neither this stream nor the one in read sets a version, so both use Qt's default. If one is
    // set here, read needs the same.
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << data;
    return QString::fromLatin1(bytes.toBase64());
}

Read read(const QString& text, MyClipData& data)
{
    if (text.isEmpty())
        return Read::Empty;
    // Checked before decoding, which bounds the work: 1048576 characters decode to at most 786432
    // bytes.
    if (text.size() > kMaxText)
        return Read::Foreign;
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return Read::Foreign;
    QByteArray bytes = decoded.decoded;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    // Read into a local object, so that a refused text leaves the caller's data as it was.
    MyClipData candidate;
    in >> candidate;
    // Bytes left over after the last field also make the text foreign. An Ok status guarantees
    // four numbers in cropRect, which the indexing below relies on.
    if (in.status() != QDataStream::Ok || !buffer.atEnd() || candidate.kind != 2)
        return Read::Foreign;
    // This must come before the sign check: NaN < 0 is false, so a NaN size would pass it.
    for (double v : candidate.cropRect)
        if (!std::isfinite(v))
            return Read::Foreign;
    if (candidate.cropRect[2] < 0 || candidate.cropRect[3] < 0)
        return Read::Foreign;
    if (candidate.analyseSubRecModeType < 0 || candidate.analyseSubRecModeType > 1)
        return Read::Foreign;
    if (candidate.analysefullType < 0 || candidate.analysefullType > 255)
        return Read::Foreign;
    const QSize size = candidate.videoSize;
    if (size.width() < 1 || size.height() < 1 || size.width() > kMaxSide || size.height() > kMaxSide)
        return Read::Foreign;
    // Copied field by field because a QObject cannot be assigned. A new field has to be added here
    // too.
    data.kind = candidate.kind;
    data.cropRect = candidate.cropRect;
    data.videoSize = candidate.videoSize;
    data.analysefullType = candidate.analysefullType;
    data.analyseSubRecModeType = candidate.analyseSubRecModeType;
    data.presetProperties = candidate.presetProperties;
    return Read::Ok;
}

QString refusal(Read result)
{
    switch (result) {
    case Read::Empty:
        return QStringLiteral("粘贴板没有内容");
    case Read::Foreign:
        return QStringLiteral("粘贴板内容格式不正确！请从新复制");
    case Read::Ok:
        break;
    }
    return QString();
}

QString apply(const MyClipData& data, DraftContentObj& task)
{
    // The preset is text the task keeps: weighed first, nothing else is
    // applied without it.
    Mlt::Properties preset;
    presetFromText(data.presetProperties, preset);
    // On refusal store has already put the old preset back, so returning here leaves the task's
    // settings unchanged.
    if (const QString refusal = AnalysisPresets::store(task, preset); !refusal.isEmpty())
        return refusal;
    task.cropRect = data.cropRect;
    task.analyseSubRecModeType = data.analyseSubRecModeType;
    task.analysefullType = data.analysefullType;
    task.noteChange();
    return QString();
}

QString refusedLine(int row, const QString& name, const QString& reason)
{
    // Rows count from 0 and are shown from 1. Name and reason go into one arg call, so a "%3"
    // inside a name is not taken for a place marker.
    return QStringLiteral("%1  %2...  未粘贴：%3\n").arg(row + 1).arg(name.left(6), reason);
}

QString sizeMismatchLine(int row, const QString& name, QSize clip, QSize task)
{
    const auto size = [](QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    return QStringLiteral("%1  %2...  模板：%3  视频：%4 \n").arg(row + 1).arg(name.left(6), size(clip), size(task));
}

QString copyNote(int selectedCount)
{
    QString note = QStringLiteral("拷贝完成");
    if (selectedCount > 2)
        note += QStringLiteral("\n 仅拷贝选中的第一项");
    return note;
}

QString pasteWarning(const QString& lines)
{
    return QStringLiteral("粘贴完成\n以下视频尺寸不一致！可能导致错位\n") + lines;
}

} // namespace AnalysisSettingsClip
