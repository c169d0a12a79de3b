#pragma once

// The metadata of one MLT service (MLT's service-metadata schema: "identifier",
// "type", "title", a "parameters" list...) in three forms: MLT's property set,
// an item tree that forms and copies walk by key, and a bag of the parameters'
// defaults and titles by identifier.

#include <QList>
#include <QString>
#include <memory>

class QStandardItem;
class QStandardItemModel;
namespace Mlt {
class Properties;
}

class Property_yml
{
public:
    // The empty record: no metadata, no tree, an empty bag; not valid.
    Property_yml();
    // Reads a metadata file with MLT's YAML parser.
    explicit Property_yml(const QString& path);
    // Builds on a metadata set; the record takes the wrapper.
    explicit Property_yml(Mlt::Properties* metadata);

    bool is_valid() const;
    // Qt::UserRole text of the first child of `item` named `key`; empty when
    // there is no tree, no item or no such child.
    QString get_QString(QStandardItem* item, QString key) const;
    // The top-level "identifier".
    QString get_identifier() const;
    // One nested set per parameter with a type, named by its identifier:
    // "default" (when given) then "title". Built on the first call.
    Mlt::Properties* initParameters();
    // Identifiers of the bag, in metadata order.
    QList<QString> getAllParameters_name() const;

    // The file the record was read from; empty for repository metadata.
    QString path() const;
    Mlt::Properties* metadata() const;
    QStandardItemModel* tree() const;
    Mlt::Properties* parameters() const;

private:
    void build();

    // A record is a handle: copies share the set, the tree and the bag, so the
    // catalogue's expansion of a tree is seen through every copy.
    struct Data;
    std::shared_ptr<Data> d;
};

// Appends one item per entry of `set` below `parent` (text: the key; UserRole:
// the value as text); nested maps and lists become child items.
void parsePropertiesToItem(Mlt::Properties* set, QStandardItem* parent);
// First child of `item` whose text is `key`, or null.
QStandardItem* findChildItem(QStandardItem* item, const QString& key);
// Deep copy of `item` in which every "identifier" value becomes prefix.value;
// the caller owns it. Null for a null item.
QStandardItem* copyItem(QStandardItem* item, QString prefix);
