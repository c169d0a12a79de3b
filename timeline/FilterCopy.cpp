/*
 * Builds a new filter of the source's service, passes over just the parameters its metadata names
 * and has the model set a fresh uuid, while cloneFilters attaches the results and skips any filter
 * that gives null.
 */
#include "timeline/FilterCopy.h"

#include "document/MultitrackModel.h"
#include "filters/catalogue/FilterConfig.h"

#include <QUuid>
#include <mlt++/Mlt.h>

std::unique_ptr<Mlt::Filter> cloneFilter(MultitrackModel& model, Mlt::Profile& profile, Mlt::Filter& source)
{
    const char* service = source.get("mlt_service");
    if (!service || !source.is_valid())
        return nullptr;
    auto copy = std::make_unique<Mlt::Filter>(profile, service);
    if (!copy->is_valid())
        return nullptr;
    const QStringList names = FilterConfig::instance().getProperty_yml(&source, 0)->getAllParameters_name();
    const QByteArray list = names.join(QLatin1Char('\t')).toUtf8();
    if (!list.isEmpty())
        copy->pass_list(source, list.constData());
    model.setUuid(*copy, QUuid::createUuid());
    return copy;
}

void cloneFilters(MultitrackModel& model, Mlt::Profile& profile, Mlt::Service& from, Mlt::Service& to)
{
    // Counted once before the loop, so attaching clones to `from` itself would not make it run on.
    const int count = from.filter_count();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Mlt::Filter> filter(from.filter(i));
        if (!filter || !filter->is_valid())
            continue;
        std::unique_ptr<Mlt::Filter> copy = cloneFilter(model, profile, *filter);
        if (copy)
            to.attach(*copy);
    }
}
