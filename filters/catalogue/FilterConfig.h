#pragma once

// The process-wide catalogue of MLT service metadata: the program's own "*.yml"
// files from the "mlt" folder beside the binary, and the metadata MLT's
// repository holds for every filter, producer and transition. A file that
// describes a service the repository knows becomes that service's metadata
// inside MLT too, so the catalogue and MLT agree.

#include "filters/catalogue/Property_yml.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

class Property_QT_UI;
class QWidget;
namespace Mlt {
class Filter;
class Properties;
class Service;
} // namespace Mlt

class FilterConfig
{
public:
    // Whether and how a filter carries a rectangle.
    struct FiltersIsRect_struct {
        // -1 none; 0 a parameter of type "rect"; 1 "av.x", "av.y", "av.w", "av.h".
        int kind = -1;
        QString type;
        bool animated = false;
        QString identifier;
        QList<QString> identifiers;
    };

    // Records by the metadata's "type" ("filter", "producer", "transition"),
    // then by its "identifier".
    using RecordMap = QMap<QString, QMap<QString, Property_yml>>;

    // The one catalogue, built from QCoreApplication::applicationDirPath() +
    // "/mlt" on the first call; MLT must be running by then.
    static FilterConfig& instance();

    // A catalogue over another metadata folder (the program uses instance()).
    explicit FilterConfig(const QString& mltFolder);
    FilterConfig(const FilterConfig&) = delete;
    FilterConfig& operator=(const FilterConfig&) = delete;

    // -1 the folder is missing, 0 no "*.yml" in it, otherwise files loaded.
    int load_yml_dir(const QString& folder);
    // 1 when the file was filed, 0 when not.
    int load_yml(const QString& path);
    // Reads the repository's metadata of every filter, producer and transition.
    void listMltPlugins();

    // The repository record of the service's "mlt_service"; kind 0 filter,
    // 1 producer, 2 transition (others: filter). Never null: a service without
    // a record gets one shared empty record that is not valid.
    Property_yml* getProperty_yml(Mlt::Service* service, int kind);
    // The uuid in "_vantrel:uuid"; null when missing or unreadable.
    static QUuid getFilterUuid(Mlt::Properties& filter);
    // The uuid in "_fenraFilter::rootClip"; null when missing or unreadable.
    static QUuid getFilterUuidRootClip(Mlt::Properties& filter);
    // The last rectangle parameter in metadata order decides; `identifiers`
    // lists all. Kind -1 for a null filter or one without a record.
    FiltersIsRect_struct findFiltersIs_rect(Mlt::Filter* filter);

    // The editor registry; defined with the editors (fenra_filters), which
    // need widgets. The form of a filter's editor, made on the first request
    // for its uuid and refreshed at `position` on later ones; null for a
    // filter without "_vantrel:uuid".
    QWidget* getFiltersQWidgets(Mlt::Filter* filter, int position);
    // The filter's editor, or null when none was made yet.
    Property_QT_UI* get_Property_QT_UI_from_Properties(Mlt::Properties& filter);
    // Lets the editor of a filter that is gone from its task go, with its
    // handle on the filter.
    void releaseEditor(const QUuid& uuid);

    const RecordMap& ymlRecords() const { return ymlMap; }
    const RecordMap& repositoryRecords() const { return repositoryMap; }

private:
    void init_LoadMltMetadata();
    void expandPropertiesParameters();

    QString m_mltFolder;
    RecordMap ymlMap;
    RecordMap repositoryMap;
    // One editor per filter uuid; filled and read by the editor registry.
    QMap<QUuid, Property_QT_UI*> editorMap;
};
