/*
 * Turns filters into clipboard text and puts such text back onto other filters. copyOf produces
 * the entries that encode writes, and decode checks a text and rebuilds the same entries for
 * paste. pastedValues works out the writes and paste carries them out, so a caller can look at the
 * same list without changing a filter. A value reaches a target only when the services match and
 * the target's metadata names the parameter.
 */
#include "timeline/FilterPropertyClipboard.h"

#include "engines/StorableText.h"
#include "filters/catalogue/FilterConfig.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <memory>
#include <mlt++/Mlt.h>

// The pointer refers into `values` and is good until that list changes. Null means the name is
// absent, which differs from a present but empty value; decode relies on this to spot duplicates.
const QString* CopiedFilter::value(const QString& name) const
{
    for (const auto& pair : values)
        if (pair.first == name)
            return &pair.second;
    return nullptr;
}

namespace FilterPropertyClipboard {

namespace {

// A missing or invalid metadata record counts as having no parameters, so such a filter is copied
// with no values and receives none.
QStringList parameterNames(Mlt::Service& service)
{
    Property_yml* record = FilterConfig::instance().getProperty_yml(&service, 0);
    return record && record->is_valid() ? record->getAllParameters_name() : QStringList();
}

bool validName(const QString& name)
{
    return !name.isEmpty() && name.size() <= kMaxNameLength && unstorableAt(name) < 0;
}

} // namespace

// The caller owns the returned wrappers and must delete them; pastedValues does so through
// shared_ptr. A service that is itself a filter gives a list of one, and an invalid service an
// empty list.
QList<Mlt::Filter*> filtersOf(Mlt::Service& service)
{
    QList<Mlt::Filter*> result;
    if (!service.is_valid())
        return result;
    if (qstrcmp(service.get("mlt_type"), "filter") == 0) {
        result.append(new Mlt::Filter(service));
        return result;
    }
    for (int i = 0; i < service.filter_count(); ++i) {
        Mlt::Filter* filter = service.filter(i);
        if (filter && filter->is_valid())
            result.append(filter);
        else
            delete filter;
    }
    return result;
}

CopiedFilter copyOf(Mlt::Filter& filter)
{
    CopiedFilter copied;
    copied.service = QString::fromUtf8(filter.get("mlt_service"));
    for (const QString& name : parameterNames(filter)) {
        const QByteArray key = name.toUtf8();
        // Animated values travel in their text form, keys included.
        const char* value = filter.get(key.constData());
        if (value)
            copied.values.append({name, QString::fromUtf8(value)});
    }
    return copied;
}

QString encode(const QList<CopiedFilter>& filters)
{
    QJsonArray array;
    for (const CopiedFilter& filter : filters) {
        QJsonArray values;
        for (const auto& pair : filter.values)
            values.append(QJsonArray{pair.first, pair.second});
        array.append(QJsonObject{{QStringLiteral("mlt_service"), filter.service},
                                 {QStringLiteral("values"), values}});
    }
    QJsonObject root{{QLatin1String(kMarker), kVersion}, {QStringLiteral("filters"), array}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

bool decode(const QString& text, QList<CopiedFilter>* out)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kMaxBytes)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    // Exactly two members are allowed, so once the marker matches, the other has to be `filters`
    // or the array test below fails.
    if (root.size() != 2 || root.value(QLatin1String(kMarker)) != QJsonValue(kVersion))
        return false;
    const QJsonValue filtersValue = root.value(QStringLiteral("filters"));
    if (!filtersValue.isArray())
        return false;
    const QJsonArray array = filtersValue.toArray();
    if (array.size() > kMaxFilters)
        return false;
    // Filled aside and assigned at the end, so a bad tenth filter cannot leave the first nine in
    // `*out`.
    QList<CopiedFilter> result;
    for (const QJsonValue& entry : array) {
        if (!entry.isObject())
            return false;
        const QJsonObject object = entry.toObject();
        const QJsonValue service = object.value(QStringLiteral("mlt_service"));
        const QJsonValue values = object.value(QStringLiteral("values"));
        if (object.size() != 2 || !service.isString() || !validName(service.toString()) || !values.isArray())
            return false;
        const QJsonArray pairs = values.toArray();
        if (pairs.size() > kMaxValues)
            return false;
        CopiedFilter filter;
        filter.service = service.toString();
        for (const QJsonValue& pairValue : pairs) {
            const QJsonArray pair = pairValue.toArray();
            if (!pairValue.isArray() || pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString())
                return false;
            const QString name = pair.at(0).toString();
            const QString value = pair.at(1).toString();
            // The lookup runs against the pairs already accepted, so the second of two equal names
            // rejects the whole text.
            if (!validName(name) || value.size() > kMaxValueLength || filter.value(name))
                return false;
            filter.values.append({name, value});
        }
        result.append(filter);
    }
    *out = result;
    return true;
}

// Values come out by target filter, then choice, then parameter order. One copied filter can serve
// several targets of its service, and when a parameter is chosen twice for a target the later
// value wins in paste.
QList<PastedValue> pastedValues(Mlt::Service& target, const QList<CopiedFilter>& filters,
                                const QList<PasteChoice>& choices)
{
    QList<PastedValue> pasted;
    const QList<Mlt::Filter*> targets = filtersOf(target);
    for (Mlt::Filter* raw : targets) {
        // Takes over the raw wrapper from filtersOf; each PastedValue shares it, so the wrapper
        // lives as long as a pending write needs it.
        std::shared_ptr<Mlt::Filter> filter(raw);
        if (!filter->is_valid())
            continue;
        const QString service = QString::fromUtf8(filter->get("mlt_service"));
        const QStringList allowed = parameterNames(*filter);
        for (const PasteChoice& choice : choices) {
            if (choice.filter < 0 || choice.filter >= filters.size())
                continue;
            const CopiedFilter& source = filters.at(choice.filter);
            if (source.service != service)
                continue;
            qDebug() << "匹配到滤镜：" << service << " 参数列表：" << choice.parameters;
            for (const QString& name : choice.parameters) {
                const QString* value = source.value(name);
                if (value && allowed.contains(name))
                    pasted.append({filter, name.toUtf8(), storableText(*value).toUtf8()});
            }
        }
    }
    return pasted;
}

int paste(Mlt::Service& target, const QList<CopiedFilter>& filters, const QList<PasteChoice>& choices)
{
    const QList<PastedValue> pasted = pastedValues(target, filters, choices);
    for (const PastedValue& value : pasted)
        value.filter->set(value.name.constData(), value.value.constData());
    return int(pasted.size());
}

} // namespace FilterPropertyClipboard
