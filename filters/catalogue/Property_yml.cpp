/*
 * Turns one service's metadata, parsed from a YAML file or handed over as a set, into two views: a
 * tree of items that mirrors the nesting, and a flat set of parameters keyed by identifier.
 * Construction runs in a fixed order, metadata first, then the tree, then the parameters, which
 * are read from the tree. The free functions at the end fill, search and copy such trees; they
 * rely on an item's text being the key and its Qt::UserRole data being the value.
 */
#include "filters/catalogue/Property_yml.h"

#include <QDebug>
#include <QStandardItemModel>
#include <mlt++/MltProperties.h>

struct Property_yml::Data {
    QString path;
    std::unique_ptr<Mlt::Properties> metadata;
    std::unique_ptr<QStandardItemModel> tree;
    // Doubles as the mark that initParameters has run: null means not built yet.
    std::unique_ptr<Mlt::Properties> parameters;
};

namespace {
// The nested map or list held by entry i, or null. MLT's YAML parser stores
// them as plain data without a text value, so both forms are accepted.
mlt_properties nestedAt(mlt_properties set, int i)
{
    if (mlt_properties nested = mlt_properties_get_properties_at(set, i))
        return nested;
    // The cast relies on data without text being a nested set, so an entry with a text value must
    // never get here.
    if (!mlt_properties_get_value(set, i))
        return static_cast<mlt_properties>(mlt_properties_get_data_at(set, i, nullptr));
    return nullptr;
}

Mlt::Properties* parseYamlFile(const QString& path)
{
    const mlt_properties parsed = mlt_properties_parse_yaml(path.toUtf8().constData());
    auto* wrapper = new Mlt::Properties(parsed);
    // The wrapper took a reference of its own; drop the parser's, so that
    // deleting the wrapper frees the set.
    if (parsed)
        mlt_properties_dec_ref(parsed);
    return wrapper;
}
} // namespace

Property_yml::Property_yml()
    : d(std::make_shared<Data>())
{
    // Gives a default record an empty set instead of null, though its tree stays null.
    d->parameters = std::make_unique<Mlt::Properties>();
}

Property_yml::Property_yml(const QString& path)
    : d(std::make_shared<Data>())
{
    d->path = path;
    d->metadata.reset(parseYamlFile(path));
    build();
}

Property_yml::Property_yml(Mlt::Properties* metadata)
    : d(std::make_shared<Data>())
{
    // Takes ownership: the caller must not delete the set afterwards.
    d->metadata.reset(metadata);
    build();
}

void Property_yml::build()
{
    // Made even when the metadata is not valid, so lookups on such a record find an empty tree and
    // return empty strings.
    d->tree = std::make_unique<QStandardItemModel>();
    if (is_valid()) {
        parsePropertiesToItem(d->metadata.get(), d->tree->invisibleRootItem());
        initParameters();
    }
}

bool Property_yml::is_valid() const
{
    return d->metadata && d->metadata->is_valid();
}

QString Property_yml::get_QString(QStandardItem* item, QString key) const
{
    if (!d->tree)
        return QString();
    // A null item, a missing key and an empty value all come back as an empty string.
    QStandardItem* child = findChildItem(item, key);
    return child ? child->data(Qt::UserRole).toString() : QString();
}

QString Property_yml::get_identifier() const
{
    if (!d->tree)
        return QString();
    return get_QString(d->tree->invisibleRootItem(), QStringLiteral("identifier"));
}

Mlt::Properties* Property_yml::initParameters()
{
    // Built once, so rows appended to the tree later, as the catalogue does when it expands
    // references, do not show up in this set.
    if (d->parameters)
        return d->parameters.get();
    d->parameters = std::make_unique<Mlt::Properties>();
    Mlt::Properties& bag = *d->parameters;
    QStandardItem* list = d->tree ? findChildItem(d->tree->invisibleRootItem(), QStringLiteral("parameters")) : nullptr;
    if (!list)
        return &bag;
    for (int row = 0; row < list->rowCount(); ++row) {
        QStandardItem* parameter = list->child(row);
        if (!parameter)
            continue;
        const QString title = get_QString(parameter, QStringLiteral("title"));
        const QString type = get_QString(parameter, QStringLiteral("type"));
        const QString identifier = get_QString(parameter, QStringLiteral("identifier"));
        if (identifier.isEmpty() || type.isEmpty())
            continue;
        Mlt::Properties entry;
        // Set only when the metadata has a default, which keeps "no default" distinct from an
        // empty one.
        if (QStandardItem* def = findChildItem(parameter, QStringLiteral("default")))
            entry.set("default", def->data(Qt::UserRole).toString().toUtf8().constData());
        entry.set("title", title.toUtf8().constData());
        // The bag keeps its own reference to the entry, so the local wrapper can go. A repeated
        // identifier replaces the earlier entry.
        bag.set(identifier.toUtf8().constData(), entry);
    }
    return &bag;
}

QList<QString> Property_yml::getAllParameters_name() const
{
    QList<QString> names;
    if (!d->parameters)
        return names;
    for (int i = 0; i < d->parameters->count(); ++i)
        names.append(QString::fromUtf8(d->parameters->get_name(i)));
    return names;
}

QString Property_yml::path() const
{
    return d->path;
}

Mlt::Properties* Property_yml::metadata() const
{
    return d->metadata.get();
}

QStandardItemModel* Property_yml::tree() const
{
    return d->tree.get();
}

Mlt::Properties* Property_yml::parameters() const
{
    return d->parameters.get();
}

void parsePropertiesToItem(Mlt::Properties* set, QStandardItem* parent)
{
    if (!set || !set->is_valid() || !parent)
        return;
    const mlt_properties handle = set->get_properties();
    const int count = set->count();
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(set->get_name(i));
        const QString value = QString::fromUtf8(set->get(i));
        if (name == QLatin1String("type") && value == QLatin1String("properties"))
            qDebug() << "需要处理一下 加载其他文件的元素";
        auto* item = new QStandardItem(name);
        item->setData(value, Qt::UserRole);
        parent->appendRow(item);
        if (mlt_properties nested = nestedAt(handle, i)) {
            // The wrapper's reference ends with this block; the nested set still belongs to its
            // parent.
            Mlt::Properties child(nested);
            parsePropertiesToItem(&child, item);
        }
    }
}

QStandardItem* findChildItem(QStandardItem* item, const QString& key)
{
    if (!item)
        return nullptr;
    // Searches direct children only, and the first match in row order wins.
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        if (child && child->text() == key)
            return child;
    }
    return nullptr;
}

QStandardItem* copyItem(QStandardItem* item, QString prefix)
{
    if (!item)
        return nullptr;
    auto* copy = new QStandardItem(item->text());
    // Applies at every depth, as the prefix is passed down: with "transition", an identifier
    // "geometry" becomes "transition.geometry". The copy has no parent, so the caller owns it
    // until it is appended.
    if (item->text() == QLatin1String("identifier"))
        copy->setData(prefix + QLatin1Char('.') + item->data(Qt::UserRole).toString(), Qt::UserRole);
    else
        copy->setData(item->data(Qt::UserRole), Qt::UserRole);
    for (int row = 0; row < item->rowCount(); ++row) {
        if (QStandardItem* child = copyItem(item->child(row), prefix))
            copy->appendRow(child);
    }
    return copy;
}
