/*
 * Turns a tracker's result text into rectangle keyframes and files them in a property set held by
 * the task. storeTrackingRun parses first and fetches the store after that, so text without a
 * usable entry leaves the task untouched. A run gets a name that is free in the store, and that
 * name is also the key its keyframes are written under. The progress helper stands apart and
 * shares no state with this.
 */
#include "workspace/TrackingRuns.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <mlt++/Mlt.h>

namespace {
const char kStoreName[] = "AllMotionTrackers";
} // namespace

QList<KeyframeRecord> parseTrackingResults(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QList<KeyframeRecord> records;
    for (const QString& piece : text.split(QLatin1Char(';'))) {
        const QString entry = piece.trimmed();
        if (entry.isEmpty())
            continue;
        const QStringList sides = entry.split(QStringLiteral("~="));
        if (sides.size() != 2)
            continue;
        bool ok = false;
        const int frame = sides[0].trimmed().toInt(&ok, 10);
        if (!ok)
            continue;
        const QStringList fields = sides[1].split(blanks, Qt::SkipEmptyParts);
        if (fields.size() < 5)
            continue;
        double values[5];
        for (int i = 0; i < 5 && ok; ++i) {
            // Read as float and then widened, so values carry float precision. toFloat accepts
            // "nan" and "inf", which is why isfinite follows.
            values[i] = double(fields[i].toFloat(&ok));
            ok = ok && std::isfinite(values[i]);
        }
        if (!ok)
            continue;
        KeyframeRecord r;
        r.frame = frame;
        r.rect = mlt_rect{values[0], values[1], values[2], values[3], values[4]};
        r.text = entry;
        records.append(r);
    }
    return records;
}

std::unique_ptr<Mlt::Properties> trackingStore(Mlt::Properties& taskBag)
{
    std::unique_ptr<Mlt::Properties> store(taskBag.get_props(kStoreName));
    if (!store || !store->is_valid()) {
        Mlt::Properties empty;
        taskBag.set(kStoreName, empty);
        store.reset(taskBag.get_props(kStoreName));
    }
    return store;
}

QString storeTrackingRun(Mlt::Properties& taskBag, const QString& results, const QDateTime& when)
{
    const QList<KeyframeRecord> records = parseTrackingResults(results);
    if (records.isEmpty())
        return QString();
    std::unique_ptr<Mlt::Properties> store = trackingStore(taskBag);
    const QString base = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const auto taken = [&store](const QString& candidate) {
        const QByteArray key = candidate.toUtf8();
        for (int i = 0; i < store->count(); ++i)
            if (qstrcmp(store->get_name(i), key.constData()) == 0)
                return true;
        return false;
    };
    QString name = base;
    // Two runs within one second keep both.
    for (int n = 2; taken(name); ++n)
        name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    const QByteArray key = name.toUtf8();
    Mlt::Properties run;
    setRectKeyframes(run, key.constData(), records);
    store->set(key.constData(), run);
    return name;
}

int trackingPercent(int done, int total)
{
    if (total <= 0 || done < 0)
        return -1;
    // 1 of 3 gives 33. A ratio that rounds to 1.0f, such as 999999999 of 1000000000, counts as
    // finished and gives -1.
    const float p = float(double(done) / double(total));
    if (!(p < 1.0f))
        return -1;
    return int(p * 100.0f);
}
