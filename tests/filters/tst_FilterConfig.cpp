/*
 * Exercises FilterConfig in two ways: through the process-wide instance, whose records are
 * compared with MLT's own metadata, and through catalogues built on temporary folders of YAML that
 * a test writes itself. Tests on the shared instance fetch it with programCatalogue(), which first
 * sees to it that MLT knows the services by name. MLT's repository belongs to the whole process,
 * so a name registered by one test stays known to those that run later. Load failures are read
 * from the Qt log through LogCapture, which swaps the message handler for its scope.
 */
#include "filters/catalogue/FilterConfig.h"
#include "support/MltTestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>

namespace {
// The order counts: the list is compared as a whole with the names in the parameter bag and with
// the rows of the record's tree. The table of types and defaults in
// RemovalFilterParametersAndRectangles follows the same order, row by row, so a parameter added to
// the filter's YAML has to be added in both places.
const QStringList kRemovalParameters{
    "pixtype", "titleName_ty", "av.x", "av.y", "av.w", "av.h", "titleName_medianBlur", "medianBlur_ksize",
    "titleName_fullcolor", "color", "titleName_avgblur", "av.sizeX", "titleName_cv_inpaint", "cv_inpaint_type",
    "cv_inpaint_inpaintRadius", "show_Mask_type", "dilation_size", "Mask_Blur_size", "Mask_key_frame"};

// Has the signature MLT expects of a service constructor. Each call makes a new object that
// belongs to the caller, and no processing function is set on it.
void* standInService(mlt_profile, mlt_service_type type, const char*, const void*)
{
    // The result travels as void* and MLT uses it as the type it asked for, so a filter returned
    // for a transition would be read through the wrong structure.
    if (type == mlt_service_transition_type)
        return mlt_transition_new();
    return mlt_filter_new();
}

// The program's services are registered by the engines at start-up; where
// this build does not register one, a pass-through stand-in takes its name.
void registerIfMissing(mlt_service_type type, const char* id)
{
    // The wrapper borrows the factory's repository and does not close it when it goes out of
    // scope.
    Mlt::Repository repository(mlt_factory_repository());
    // The set has one property per registered service, named by the service id. The wrapper around
    // it is new and belongs to the caller.
    std::unique_ptr<Mlt::Properties> services(type == mlt_service_transition_type ? repository.transitions()
                                                                                   : repository.filters());
    if (!services->property_exists(id))
        repository.register_service(type, id, standInService);
}

// Registers the names before it asks for the instance, because a YAML record reaches
// repositoryRecords() when MLT knows its service; fenraLoopB below shows that an unknown one does
// not. Calling it again changes nothing, so each test can start here whatever ran before.
FilterConfig& programCatalogue()
{
    registerIfMissing(mlt_service_filter_type, "Fenra.fullcolor");
    registerIfMissing(mlt_service_filter_type, "Fenra.fullPixType");
    registerIfMissing(mlt_service_transition_type, "Fenra.luma");
    registerIfMissing(mlt_service_filter_type, "Fenra.tracker");
    return FilterConfig::instance();
}

// Returns void because ASSERT_TRUE needs it. A failed open ends this function but not the calling
// test, which then carries on without the file.
void writeFile(const QString& path, const QByteArray& content)
{
    // Tests write to folders such as "sub" and "later" that do not exist yet, and QFile does not
    // create parents.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Reads the identifiers from the record's tree, which also holds the rows added when references
// are expanded. getAllParameters_name() reads the parameter bag instead, so comparing the two
// tells expanded rows from the record's own.
QStringList parameterIdentifiers(const Property_yml& record)
{
    QStringList ids;
    QStandardItem* list = findChildItem(record.tree()->invisibleRootItem(), "parameters");
    // The list is null when the record has no "parameters" item; the loop then never starts and
    // the result is empty.
    for (int row = 0; list && row < list->rowCount(); ++row)
        ids << record.get_QString(list->child(row), "identifier");
    return ids;
}

// Collects the Qt log of the scope.
class LogCapture
{
public:
    // Clears first, because the lines are static and would still hold those of an earlier capture.
    // For the same reason two captures alive at once would share one list.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // Runs on an early return from a failed ASSERT as well, so later tests get the usual handler
    // back.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList warnings() const { return s_lines; }

private:
    // A Qt message handler is a plain function without user data, which is why it and the list are
    // static. Nothing is passed on to the previous handler: warnings are stored and other messages
    // are dropped while the capture lives.
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg)
            s_lines << message;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};
} // namespace

// Follows each service from three sides: the record found for a live MLT object, the record filed
// from the YAML file, and the metadata MLT's repository returns. All three have to lead to one
// property set.
TEST(FilterConfig, ProgramServicesShareTheirMetadataWithMlt)
{
    FilterConfig& catalogue = programCatalogue();
    EXPECT_EQ(&catalogue, &FilterConfig::instance());
    Mlt::Profile profile;
    Mlt::Repository repository(mlt_factory_repository());
    // kind is the second argument of getProperty_yml(): 0 looks among the filters, 2 among the
    // transitions. It has to agree with type, which picks the MLT class to create and the
    // repository's metadata.
    struct Case {
        mlt_service_type type;
        int kind;
        const char* typeName;
        const char* id;
    };
    const Case cases[] = {
        {mlt_service_filter_type, 0, "filter", "Fenra.fullPixType"},
        {mlt_service_filter_type, 0, "filter", "Fenra.fullcolor"},
        {mlt_service_filter_type, 0, "filter", "Fenra.tracker"},
        {mlt_service_transition_type, 2, "transition", "Fenra.luma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Held by the common base class, so filters and transitions go through the same checks.
        std::unique_ptr<Mlt::Service> service;
        if (c.type == mlt_service_transition_type)
            service = std::make_unique<Mlt::Transition>(profile, c.id);
        else
            service = std::make_unique<Mlt::Filter>(profile, c.id);
        ASSERT_TRUE(service->is_valid());
        Property_yml* record = catalogue.getProperty_yml(service.get(), c.kind);
        ASSERT_TRUE(record->is_valid());
        EXPECT_EQ(record->get_identifier(), c.id);
        // The record served for a live object comes from the repository and has no path, while the
        // file record checked below keeps its .yml path. This shows which of the two was returned.
        EXPECT_TRUE(record->path().isEmpty());

        // MLT answers with the very set that the file gave the catalogue.
        const Property_yml file = catalogue.ymlRecords().value(c.typeName).value(c.id);
        // value() gives a default record for a missing key instead of failing, so a missing file
        // shows up here as an invalid record.
        ASSERT_TRUE(file.is_valid());
        EXPECT_TRUE(file.path().endsWith(".yml"));
        std::unique_ptr<Mlt::Properties> mlt(repository.metadata(c.type, c.id));
        ASSERT_TRUE(mlt->is_valid());
        // Pointers are compared, not contents: a copy with equal values would fail.
        EXPECT_EQ(mlt->get_properties(), file.metadata()->get_properties());
        EXPECT_EQ(record->metadata()->get_properties(), file.metadata()->get_properties());
        EXPECT_STREQ(mlt->get("identifier"), c.id);
    }

    // A transition is not a filter of the same name.
    Mlt::Transition luma(profile, "Fenra.luma");
    // The same name has a valid record under kind 2 in the loop above, so it is the kind that
    // makes this lookup miss.
    EXPECT_FALSE(catalogue.getProperty_yml(&luma, 0)->is_valid());
}

TEST(FilterConfig, RemovalFilterParametersAndRectangles)
{
    FilterConfig& catalogue = programCatalogue();
    Mlt::Profile profile;
    Mlt::Filter removal(profile, "Fenra.fullPixType");
    Property_yml* record = catalogue.getProperty_yml(&removal, 0);
    ASSERT_TRUE(record->is_valid());
    // The names are read twice, from the bag and from the tree. They agree here because this
    // filter has no reference to another service that would add rows to the tree.
    EXPECT_EQ(record->getAllParameters_name(), kRemovalParameters);
    EXPECT_EQ(parameterIdentifiers(*record), kRemovalParameters);

    struct Expected {
        const char* id;
        const char* type;
        const char* def; // null: no default
    };
    const Expected expected[] = {
        {"pixtype", "integer", "0"},
        {"titleName_ty", "string", nullptr},
        {"av.x", "float", "0.5"},
        {"av.y", "float", "0.5"},
        {"av.w", "float", "1.0"},
        {"av.h", "float", "0.2"},
        {"titleName_medianBlur", "string", nullptr},
        {"medianBlur_ksize", "integer", "60"},
        {"titleName_fullcolor", "string", nullptr},
        {"color", "color", "#ffffff"},
        {"titleName_avgblur", "string", nullptr},
        {"av.sizeX", "integer", "50"},
        {"titleName_cv_inpaint", "string", nullptr},
        {"cv_inpaint_type", "integer", "0"},
        {"cv_inpaint_inpaintRadius", "float", "3.0"},
        {"show_Mask_type", "integer", "0"},
        {"dilation_size", "integer", "1"},
        {"Mask_Blur_size", "integer", "4"},
        {"Mask_key_frame", "integer", "0"},
    };
    QStandardItem* list = findChildItem(record->tree()->invisibleRootItem(), "parameters");
    // Has to stop the test on a mismatch, since the loop uses the row number as an index into the
    // table.
    ASSERT_EQ(list->rowCount(), int(std::size(expected)));
    for (int row = 0; row < list->rowCount(); ++row) {
        const Expected& e = expected[row];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(record->get_QString(list->child(row), "type"), e.type);
        // Entries are found by identifier, not by row, so this also ties the bag's entry to the
        // tree's row. The returned wrapper is new and is freed by the unique_ptr.
        std::unique_ptr<Mlt::Properties> entry(record->initParameters()->get_props(e.id));
        ASSERT_TRUE(entry->is_valid());
        // Rows without a default are checked with property_exists(), so that even an empty
        // "default" would be noticed.
        if (e.def)
            EXPECT_STREQ(entry->get("default"), e.def);
        else
            EXPECT_FALSE(entry->property_exists("default"));
    }

    // The region is the four animated fractions; the tracker's is its "rect".
    const FilterConfig::FiltersIsRect_struct region = catalogue.findFiltersIs_rect(&removal);
    // kind tells how a filter stores its rectangle: 1 for four separate parameters, 0 for a single
    // one, -1 for none. With 1, identifiers lists x, y, width and height in that order, and
    // identifier holds the last of them, "av.h".
    EXPECT_EQ(region.kind, 1);
    EXPECT_EQ(region.identifier, "av.h");
    EXPECT_EQ(region.type, "float");
    EXPECT_TRUE(region.animated);
    EXPECT_EQ(region.identifiers, QStringList({"av.x", "av.y", "av.w", "av.h"}));

    Mlt::Filter tracker(profile, "Fenra.tracker");
    const FilterConfig::FiltersIsRect_struct rect = catalogue.findFiltersIs_rect(&tracker);
    EXPECT_EQ(rect.kind, 0);
    EXPECT_EQ(rect.identifier, "rect");
    EXPECT_FALSE(rect.animated);

    Mlt::Filter fill(profile, "Fenra.fullcolor");
    EXPECT_EQ(catalogue.findFiltersIs_rect(&fill).kind, -1);
}

TEST(FilterConfig, ServiceWithoutRecordGetsTheEmptyRecord)
{
    FilterConfig& catalogue = programCatalogue();
    Mlt::Profile profile;
    Mlt::Filter unknown(profile, "brightness");
    // The object stays a valid MLT filter; changing this property changes the name the catalogue
    // looks it up by.
    unknown.set("mlt_service", "no.such.service");
    Mlt::Filter brightness(profile, "brightness");

    Property_yml* missing = catalogue.getProperty_yml(&unknown, 0);
    // The same shared record for every miss, and nothing is filed.
    EXPECT_EQ(catalogue.getProperty_yml(nullptr, 0), missing);
    // brightness has a filter record, as the end of the test shows, but kind 1 looks among the
    // producers and misses.
    EXPECT_EQ(catalogue.getProperty_yml(&brightness, 1), missing);
    // A lookup must not insert an empty record under the missing name, or contains() would report
    // a service that has none.
    EXPECT_FALSE(catalogue.repositoryRecords().value("filter").contains("no.such.service"));
    EXPECT_FALSE(catalogue.repositoryRecords().value("producer").contains("brightness"));
    EXPECT_FALSE(missing->is_valid());
    EXPECT_TRUE(missing->get_identifier().isEmpty());
    EXPECT_TRUE(missing->getAllParameters_name().isEmpty());
    // Even the empty record has a parameter bag, so count() can be asked without a null check.
    ASSERT_NE(missing->initParameters(), nullptr);
    EXPECT_EQ(missing->initParameters()->count(), 0);

    EXPECT_EQ(catalogue.findFiltersIs_rect(nullptr).kind, -1);
    const FilterConfig::FiltersIsRect_struct none = catalogue.findFiltersIs_rect(&unknown);
    EXPECT_EQ(none.kind, -1);
    EXPECT_TRUE(none.identifiers.isEmpty());
    // MLT's own metadata is catalogued as well.
    EXPECT_TRUE(catalogue.getProperty_yml(&brightness, 0)->is_valid());
}

// Covers rows of type "properties", which stand for the parameters of another service. A reference
// is expanded when service-name has the form type.identifier and names a known record; the others
// keep their own row and add nothing.
TEST(FilterConfig, PropertiesReferencesExpandAndLoopsEnd)
{
    // Has to come before the catalogue is built, or fenraLoopA would stay a file record and be
    // absent from repositoryRecords().
    registerIfMissing(mlt_service_filter_type, "fenraLoopA");
    QTemporaryDir dir;
    writeFile(dir.filePath("a.yml"), R"(type: filter
identifier: fenraLoopA
parameters:
  - identifier: size
    type: integer
  - identifier: b.*
    type: properties
    service-name: filter.fenraLoopB
  - identifier: self.*
    type: properties
    service-name: filter.fenraLoopA
  - identifier: transition.*
    type: properties
    service-name: transition.fenraAffine
  - identifier: three.*
    type: properties
    service-name: filter.fenra.LoopB
  - identifier: one.*
    type: properties
    service-name: fenraLoopB
  - identifier: none.*
    type: properties
)");
    // fenraLoopB leads back to fenraLoopA.
    writeFile(dir.filePath("b.yml"), R"(type: filter
identifier: fenraLoopB
parameters:
  - identifier: depth
    type: integer
  - identifier: a.*
    type: properties
    service-name: filter.fenraLoopA
)");
    writeFile(dir.filePath("affine.yml"), R"(type: transition
identifier: fenraAffine
parameters:
  - identifier: geometry
    type: rect
  - identifier: distort
    type: integer
)");

    // A catalogue of its own, separate from the shared instance, so the looping records do not
    // reach other tests.
    FilterConfig catalogue(dir.path());
    const Property_yml record = catalogue.repositoryRecords().value("filter").value("fenraLoopA");
    ASSERT_TRUE(record.is_valid());
    const QStringList own{"size", "b.*", "self.*", "transition.*", "three.*", "one.*", "none.*"};
    // Expanded rows follow the record's own, and the ".*" of the reference becomes their prefix:
    // "b.*" leads to depth and a.*, which become b.depth and b.a.*. There it ends, since a.*
    // points back to fenraLoopA. "self.*" adds nothing for the same reason, and "three.*", "one.*"
    // and "none.*" have too many name parts, no type, or no service-name.
    EXPECT_EQ(parameterIdentifiers(record),
              own + QStringList({"b.depth", "b.a.*", "transition.geometry", "transition.distort"}));
    // The bag keeps the parameters as the metadata gave them.
    EXPECT_EQ(record.getAllParameters_name(), own);
    // fenraLoopB names no service: it stays a file record.
    EXPECT_TRUE(catalogue.ymlRecords().value("filter").contains("fenraLoopB"));
    EXPECT_FALSE(catalogue.repositoryRecords().value("filter").contains("fenraLoopB"));
}

TEST(FilterConfig, MetadataFolderLoading)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root + "/good.yml", "type: filter\nidentifier: fenraFileOnly\ntitle: first\n");
    // Has no type, so it is filed under the empty type; its folder also shows that subfolders are
    // searched.
    writeFile(root + "/sub/nested.yml", "identifier: fenraNested\n");
    writeFile(root + "/UPPER.YML", "type: producer\nidentifier: fenraUpper\n");
    writeFile(root + "/.hidden.yml", "type: filter\nidentifier: fenraHidden\n");
    writeFile(root + "/notes.txt", "type: filter\nidentifier: fenraText\n");
    // Parses well but has no identifier to be filed under, so it counts as a failure.
    writeFile(root + "/noid.yml", "type: filter\ntitle: nameless\n");
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end. Nine bytes include the literal's closing zero.
    writeFile(root + "/binary.yml", QByteArray("\x00\x01\xff\xfe\n\x80::", 9));
    writeFile(root + "/broken.yml", "parameters:\n  - - - :\n\t identifier\n  identifier\n: : :\n");

    // Has to exist before the catalogue, whose constructor already loads the folder and logs the
    // failures.
    LogCapture log;
    FilterConfig catalogue(root);
    QStringList failed = log.warnings().filter("加载失败：");
    // The order in which the folder is walked is not part of what is tested, so the messages are
    // sorted before the comparison.
    failed.sort();
    EXPECT_EQ(failed, QStringList({"加载失败： " + root + "/binary.yml", "加载失败： " + root + "/broken.yml",
                                   "加载失败： " + root + "/noid.yml"}));
    const FilterConfig::RecordMap& files = catalogue.ymlRecords();
    EXPECT_TRUE(files.value("filter").contains("fenraFileOnly"));
    EXPECT_TRUE(files.value("").contains("fenraNested"));
    EXPECT_TRUE(files.value("producer").contains("fenraUpper"));
    EXPECT_FALSE(files.value("filter").contains("fenraHidden"));
    EXPECT_FALSE(files.value("filter").contains("fenraText"));

    // A file whose service MLT does not know stays a file record.
    Mlt::Profile profile;
    Mlt::Filter filter(profile, "brightness");
    filter.set("mlt_service", "fenraFileOnly");
    EXPECT_FALSE(catalogue.getProperty_yml(&filter, 0)->is_valid());

    // Of two files with the same type and identifier, the last loaded wins.
    writeFile(root + "/later/again.yml", "type: filter\nidentifier: fenraFileOnly\ntitle: second\n");
    // The return value counts what was loaded. The folder loader does the same and tells an empty
    // folder, 0, from a missing one, -1.
    EXPECT_EQ(catalogue.load_yml(root + "/later/again.yml"), 1);
    EXPECT_EQ(catalogue.ymlRecords().value("filter").value("fenraFileOnly").path(), root + "/later/again.yml");

    QTemporaryDir empty;
    EXPECT_EQ(catalogue.load_yml_dir(empty.path()), 0);
    EXPECT_EQ(catalogue.load_yml_dir(root + "/missing"), -1);
    EXPECT_TRUE(log.warnings().contains("未找到 YAML 文件： " + empty.path()));
    EXPECT_TRUE(log.warnings().contains("目录不存在： " + root + "/missing"));

    // The program's own files, installed beside the binary.
    EXPECT_EQ(catalogue.load_yml_dir(QCoreApplication::applicationDirPath() + "/mlt"), 4);
}

// Both readers get the same text in their own property, so one table serves the two. Text that is
// no uuid and a property that is not set both end as the null uuid.
TEST(FilterConfig, UuidReaders)
{
    const QUuid uuid = QUuid::createUuid();
    struct Case {
        const char* label;
        QByteArray text; // empty: property not set
        QUuid expected;
    };
    const Case cases[] = {
        {"braced with line feed", uuid.toString().toUtf8() + "\n", uuid},
        {"braced", uuid.toString().toUtf8(), uuid},
        {"without braces", uuid.toString(QUuid::WithoutBraces).toUtf8(), uuid},
        {"not a uuid", "{not-a-uuid}\n", QUuid()},
        {"missing", QByteArray(), QUuid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A bare property set is enough, since the readers need nothing else of a filter.
        Mlt::Properties filter;
        if (!c.text.isEmpty()) {
            filter.set("_vantrel:uuid", c.text.constData());
            filter.set("_fenraFilter::rootClip", c.text.constData());
        }
        EXPECT_EQ(FilterConfig::getFilterUuid(filter), c.expected);
        EXPECT_EQ(FilterConfig::getFilterUuidRootClip(filter), c.expected);
    }
}
