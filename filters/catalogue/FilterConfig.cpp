#include "filters/catalogue/FilterConfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QStandardItemModel>
#include <QStringList>
#include <memory>
#include <mlt++/Mlt.h>

namespace {
const Property_yml* findRecord(const FilterConfig::RecordMap& map, const QString& type, const QString& identifier)
{
    const auto byType = map.constFind(type);
    if (byType == map.cend())
        return nullptr;
    const auto record = byType->constFind(identifier);
    return record == byType->cend() ? nullptr : &*record;
}

QStandardItem* rootOf(const Property_yml& record)
{
    return record.tree() ? record.tree()->invisibleRootItem() : nullptr;
}

QString kindName(int kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("producer");
    case 2:
        return QStringLiteral("transition");
    default:
        return QStringLiteral("filter");
    }
}

// MLT's metadata callback for a service described by a file: hands MLT the
// file's own set. The repository keeps it with a reference of its own, so the
// record and MLT share one set and neither frees it under the other.
mlt_properties metadata(mlt_service_type, const char*, void* data)
{
    const auto set = static_cast<mlt_properties>(data);
    if (!set)
        return mlt_properties_new();
    mlt_properties_inc_ref(set);
    return set;
}
} // namespace

FilterConfig& FilterConfig::instance()
{
    // Never destroyed: MLT's repository holds the file sets and other threads
    // may still look records up while the process shuts down.
    static FilterConfig* const catalogue =
        new FilterConfig(QCoreApplication::applicationDirPath() + QStringLiteral("/mlt"));
    return *catalogue;
}

FilterConfig::FilterConfig(const QString& mltFolder)
    : m_mltFolder(mltFolder)
{
    init_LoadMltMetadata();
}

void FilterConfig::init_LoadMltMetadata()
{
    load_yml_dir(m_mltFolder);
    listMltPlugins();
}

int FilterConfig::load_yml_dir(const QString& folder)
{
    if (!QDir(folder).exists()) {
        qWarning().noquote() << "目录不存在：" << folder;
        return -1;
    }
    QStringList paths;
    QDirIterator it(folder, {QStringLiteral("*.yml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    if (paths.isEmpty()) {
        qWarning().noquote() << "未找到 YAML 文件：" << folder;
        return 0;
    }
    int loaded = 0;
    for (const QString& path : paths) {
        if (load_yml(path) == 1)
            ++loaded;
        else
            qWarning().noquote() << "加载失败：" << path;
    }
    return loaded;
}

int FilterConfig::load_yml(const QString& path)
{
    Property_yml record(path);
    if (!record.is_valid())
        return 0;
    const QString identifier = record.get_identifier();
    const QString type = record.get_QString(rootOf(record), QStringLiteral("type"));
    if (identifier.isEmpty())
        return 0;
    ymlMap[type][identifier] = record;
    return 1;
}

void FilterConfig::listMltPlugins()
{
    // MLT is already running: take its repository, never start it here.
    const mlt_repository handle = mlt_factory_repository();
    if (!handle) {
        qDebug() << "Failed to retrieve MLT plugins!";
        return;
    }
    Mlt::Repository repository(handle);
    struct Kind {
        QString name;
        mlt_service_type type;
        std::unique_ptr<Mlt::Properties> services;
    };
    Kind kinds[] = {
        {QStringLiteral("filter"), mlt_service_filter_type, std::unique_ptr<Mlt::Properties>(repository.filters())},
        {QStringLiteral("producer"), mlt_service_producer_type, std::unique_ptr<Mlt::Properties>(repository.producers())},
        {QStringLiteral("transition"), mlt_service_transition_type, std::unique_ptr<Mlt::Properties>(repository.transitions())},
    };
    for (const Kind& kind : kinds) {
        if (!kind.services) {
            qDebug() << "Failed to retrieve MLT plugins!";
            return;
        }
    }

    for (const Kind& kind : kinds) {
        qDebug() << "----" << kind.name << "----";
        if (!kind.services->is_valid()) {
            qDebug() << "No valid data for" << kind.name;
            continue;
        }
        for (int i = 0; i < kind.services->count(); ++i) {
            const char* service = kind.services->get_name(i);
            const QString name = QString::fromUtf8(service);
            const Property_yml* file = findRecord(ymlMap, kind.name, name);
            if (file && file->is_valid() && file->get_identifier() == name)
                repository.register_metadata(kind.type, service, metadata, file->metadata()->get_properties());

            // MLT asks a registered callback once and keeps its answer.
            std::unique_ptr<Mlt::Properties> described(repository.metadata(kind.type, service));
            if (!described || !described->is_valid()) {
                qDebug() << "  No metadata available!";
                continue;
            }
            Property_yml record(described.release());
            if (!record.is_valid())
                continue;
            const QString identifier = record.get_identifier();
            if (!identifier.isEmpty())
                repositoryMap[record.get_QString(rootOf(record), QStringLiteral("type"))][identifier] = record;
        }
    }
    expandPropertiesParameters();
}

// A parameter of type "properties" stands for all parameters of the service
// named by its "service-name" ("transition.affine"), which is looked up among
// the files only; copies of them are appended under the prefix of its own
// identifier ("transition.*" gives "transition.geometry", ...).
void FilterConfig::expandPropertiesParameters()
{
    const QMap<QString, Property_yml> filters = repositoryMap.value(QStringLiteral("filter"));
    for (const Property_yml& record : filters) {
        QStandardItem* list = findChildItem(rootOf(record), QStringLiteral("parameters"));
        if (!list)
            continue;
        // The services whose parameters an appended row came from, the record
        // itself first: a reference back to one of them would append forever.
        QHash<QStandardItem*, QStringList> chainOf;
        const QStringList ownChain{QStringLiteral("filter.") + record.get_identifier()};
        // Rows appended here are visited too, so nested references expand.
        for (int row = 0; row < list->rowCount(); ++row) {
            QStandardItem* parameter = list->child(row);
            if (!parameter)
                continue;
            const QString type = record.get_QString(parameter, QStringLiteral("type"));
            const QString serviceName = record.get_QString(parameter, QStringLiteral("service-name"));
            const QString identifier = record.get_QString(parameter, QStringLiteral("identifier"));
            if (type != QLatin1String("properties"))
                continue;
            qDebug() << "需要" << record.get_identifier() << record.path() << serviceName;
            const QStringList parts = serviceName.split(QLatin1Char('.'));
            if (serviceName.isEmpty() || parts.size() != 2)
                continue;
            const Property_yml* source = findRecord(ymlMap, parts[0], parts[1]);
            if (!source || !source->tree())
                continue;
            const QStringList chain = chainOf.value(parameter, ownChain);
            if (chain.contains(serviceName)) {
                qDebug() << "循环引用，不再展开" << serviceName;
                continue;
            }
            qDebug() << source->get_identifier() << source->get_QString(rootOf(*source), QStringLiteral("type"));
            QStandardItem* sourceList = findChildItem(rootOf(*source), QStringLiteral("parameters"));
            if (!sourceList)
                continue;
            const QString prefix = identifier.section(QLatin1Char('.'), 0, 0);
            const QStringList copiedChain = chain + QStringList{serviceName};
            for (int q = 0; q < sourceList->rowCount(); ++q) {
                QStandardItem* item = sourceList->child(q);
                if (!item)
                    continue;
                qDebug() << "多少个属性" << item->rowCount();
                QStandardItem* copy = copyItem(item, prefix);
                list->appendRow(copy);
                chainOf.insert(copy, copiedChain);
            }
        }
    }
}

Property_yml* FilterConfig::getProperty_yml(Mlt::Service* service, int kind)
{
    // One shared answer for services without a record; nothing changes it.
    static Property_yml empty;
    if (!service || !service->is_valid())
        return &empty;
    const Property_yml* record =
        findRecord(repositoryMap, kindName(kind), QString::fromUtf8(service->get("mlt_service")));
    // Looked up read-only so that other threads may ask at the same time.
    return record ? const_cast<Property_yml*>(record) : &empty;
}

namespace {
QUuid uuidProperty(Mlt::Properties& service, const char* name)
{
    // Stored as the braced text followed by a line feed.
    return QUuid::fromString(QString::fromUtf8(service.get(name)).trimmed());
}
} // namespace

QUuid FilterConfig::getFilterUuid(Mlt::Properties& filter)
{
    return uuidProperty(filter, "_vantrel:uuid");
}

QUuid FilterConfig::getFilterUuidRootClip(Mlt::Properties& filter)
{
    return uuidProperty(filter, "_fenraFilter::rootClip");
}

FilterConfig::FiltersIsRect_struct FilterConfig::findFiltersIs_rect(Mlt::Filter* filter)
{
    FiltersIsRect_struct answer;
    if (!filter || !filter->is_valid())
        return answer;
    const Property_yml* record = getProperty_yml(filter, 0);
    if (!record->is_valid())
        return answer;
    QStandardItem* list = findChildItem(rootOf(*record), QStringLiteral("parameters"));
    if (!list)
        return answer;
    static const QStringList regionKeys{QStringLiteral("av.x"), QStringLiteral("av.y"), QStringLiteral("av.w"),
                                        QStringLiteral("av.h")};
    for (int row = 0; row < list->rowCount(); ++row) {
        QStandardItem* parameter = list->child(row);
        if (!parameter)
            continue;
        const QString type = record->get_QString(parameter, QStringLiteral("type"));
        const QString identifier = record->get_QString(parameter, QStringLiteral("identifier"));
        const QString animation = record->get_QString(parameter, QStringLiteral("animation"));
        int kind = -1;
        if (type == QLatin1String("rect"))
            kind = 0;
        else if (regionKeys.contains(identifier))
            kind = 1;
        if (kind == -1)
            continue;
        answer.kind = kind;
        answer.type = type;
        answer.identifier = identifier;
        answer.animated = animation == QLatin1String("yes");
        answer.identifiers.append(identifier);
    }
    return answer;
}
