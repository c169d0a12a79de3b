// Property forms built from the metadata of real filters on a generated clip.

#include "FormFixture.h"
#include "filters/MotionTrackerDialog.h"
#include "filters/ServicePresetWidget.h"
#include "filters/ServicePresets.h"
#include "filters/Widget_filter_animation.h"
#include "filters/Widget_filter_rect.h"
#include "engines/TimelineReader.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSlider>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

using namespace fenra::test;

namespace {
// Row identifiers in the order layoutOrder must return them, so moving an entry breaks the exact
// comparison. The count matters too: the rebuilt form is expected to hold this many items plus
// four, the presets row and two buttons above and one button below.
const QStringList kRemovalRows{
    "pixtype", "titleName_ty", "av.x", "av.y", "av.w", "av.h", "titleName_medianBlur", "medianBlur_ksize",
    "titleName_fullcolor", "color", "titleName_avgblur", "av.sizeX", "titleName_cv_inpaint", "cv_inpaint_type",
    "cv_inpaint_inpaintRadius", "show_Mask_type", "dilation_size", "Mask_Blur_size", "Mask_key_frame"};

// Value widgets and keyframe strips of one row carry the same "identifier" property, so T decides
// which is found: for "av.x", QDoubleSpinBox gives the number box and Widget_filter_animation the
// strip. The first match wins.
template <typename T>
T* valueWidget(QWidget* form, const QString& identifier)
{
    for (T* widget : form->findChildren<T*>())
        if (widget->property("identifier").toString() == identifier)
            return widget;
    // Null also when the row exists but with another widget class, which is how a test notices a
    // changed editor type.
    return nullptr;
}

// What each item of the form's layout is, in order.
QStringList layoutOrder(QWidget* form)
{
    QStringList order;
    QLayout* layout = form->layout();
    // A form without a layout gives an empty list instead of a crash. Items that are spacers or
    // nested layouts have no widget and are passed over.
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (!w)
            continue;
        // The order of these tests matters. The presets widget has buttons inside, so without this
        // first branch it would be listed by a button's text. Rows are likewise recognised by
        // object name before the search for an inner button: "av.xwidget_vc" loses its last 9
        // characters and becomes "av.x". Whatever matches no branch is left out.
        if (qobject_cast<ServicePresetWidget*>(w))
            order << "presets";
        else if (auto* button = qobject_cast<QPushButton*>(w))
            order << button->text();
        else if (w->objectName().endsWith("widget_vc"))
            order << w->objectName().chopped(9);
        else if (QPushButton* first = w->findChild<QPushButton*>())
            order << first->text();
    }
    return order;
}

// Returns (frame, type) pairs, the type being MLT's number: 1 is linear, 2 is smooth.
std::vector<std::pair<int, int>> keysOf(Mlt::Filter& filter, const char* name)
{
    std::vector<std::pair<int, int>> keys;
    // MLT parses a property's text into an animation only when it is read as one. Without this
    // read, get_animation could return null for a property just set from a string, and the list
    // would be empty.
    filter.anim_get_double(name, 0, 0);
    Mlt::Animation animation(filter.get_animation(name));
    for (int i = 0; animation.is_valid() && i < animation.key_count(); ++i)
        keys.emplace_back(animation.key_get_frame(i), int(animation.key_get_type(i)));
    return keys;
}

// Frame n of the task's timeline, read as the analysis reads it. The first
// frame a reader gives is asked at size 0 x 0, which the removal filter leaves
// untreated: one frame before is read first.
QImage frameAt(DraftContentObj& task, int n)
{
    // The reader works on the task's serialised XML, so the picture shows the filter as it stands
    // at this call; later edits need another call. n must be at least 1 because reading begins at
    // n - 1.
    TimelineReader reader(task.profile, task.saveXML());
    if (!reader.isValid())
        return {};
    reader.start(n - 1, 1, 2);
    TimelineReader::Picture picture;
    // Each picture replaces the one before, so the warm-up frame is dropped and frame n remains.
    // The deep copy keeps the pixels independent of the reader, which ends with this function.
    QImage image;
    while (reader.next(picture))
        image = picture.image.copy();
    return image;
}

// Bounds instead of an exact match leave room for small colour shifts in rendering: (230, 40, 220)
// counts as magenta, while a channel at exactly 200 or 60 does not.
bool isMagenta(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) > 200;
}
} // namespace

TEST_F(FormTest, RemovalFormShowsItsRowsInMetadataOrder)
{
    std::unique_ptr<Mlt::Filter> region = addRegion();
    int at = 0;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    QWidget* form = editor->form();
    ASSERT_TRUE(form);
    // The form carries a pointer back to its editor in the dynamic property "this", so the editor
    // can be reached from the widget alone.
    EXPECT_EQ(form->property("this").value<Property_QT_UI*>(), editor);
    QStringList expected{"presets", "开始跟踪目标", "AI消除"};
    expected += kRemovalRows;
    expected << "从运动追踪加载关键帧";
    EXPECT_EQ(layoutOrder(form), expected);

    auto* pixtype = valueWidget<QComboBox>(form, "pixtype");
    ASSERT_TRUE(pixtype);
    QList<int> data;
    for (int i = 0; i < pixtype->count(); ++i)
        data << pixtype->itemData(i).toInt();
    // Item data and index differ at the end: index 6 carries 20. Code that used the combo index as
    // the value would agree for the first six entries and fail on the last.
    EXPECT_EQ(data, (QList<int>{0, 1, 2, 3, 4, 5, 20}));
    EXPECT_EQ(pixtype->itemText(0), "中值模糊");
    auto* x = valueWidget<QDoubleSpinBox>(form, "av.x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->decimals(), 3);
    // The step needs the three decimals checked above; with two, a step of 0.005 would be rounded
    // away from its value.
    EXPECT_DOUBLE_EQ(x->singleStep(), 0.005);
    EXPECT_DOUBLE_EQ(x->maximum(), 1.0);
    auto* ksize = valueWidget<QSpinBox>(form, "medianBlur_ksize");
    ASSERT_TRUE(ksize);
    EXPECT_EQ(ksize->minimum(), 1);
    EXPECT_EQ(ksize->maximum(), 255);
    EXPECT_TRUE(valueWidget<QCheckBox>(form, "show_Mask_type"));
    EXPECT_TRUE(valueWidget<QPushButton>(form, "color"));
    // Strips on the four animated rows only.
    QStringList strips;
    for (auto* strip : form->findChildren<Widget_filter_animation*>())
        strips << strip->property("identifier").toString();
    EXPECT_EQ(strips, (QStringList{"av.x", "av.y", "av.w", "av.h"}));
    // Defaults reach a filter that lacked them at the first refresh.
    EXPECT_STREQ(region->get("av.x"), "0.5");
    EXPECT_STREQ(region->get("medianBlur_ksize"), "60");
    // "(defaults)" is on disk after the form was built.
    EXPECT_TRUE(QFile::exists(ServicePresets("Fenra.fullPixType").folder() + "/(defaults)"));

    // The registry: one editor per uuid, none without one.
    EXPECT_EQ(FilterConfig::instance().getFiltersQWidgets(region.get(), 3), form);
    // This filter is made directly from the profile and is given no uuid, so the registry has no
    // key for it, and both lookups must answer null instead of creating an editor.
    Mlt::Filter loose(task->profile, "Fenra.fullPixType");
    EXPECT_EQ(FilterConfig::instance().getFiltersQWidgets(&loose, 0), nullptr);
    EXPECT_EQ(FilterConfig::instance().get_Property_QT_UI_from_Properties(loose), nullptr);
    // The form has no parent here and belongs to the test. Deleting it comes last because the
    // registry check above compares against its pointer.
    delete form;
}

TEST_F(FormTest, EditingAvXWritesALinearKeyframeAndTheErasedRectangleMoves)
{
    std::unique_ptr<Mlt::Filter> region = addRegion();
    region->set("pixtype", 1);
    region->set("color", "#ff00ff");
    // One smooth keyframe at frame 0 holds 0.1 for all later frames, which is why the box shows
    // 0.1 at frame 30. Its type differs from the linear one an edit writes, so the key list below
    // also proves that the old key is left as it was.
    region->anim_set("av.x", 0.1, 0, 0, mlt_keyframe_smooth);
    region->set("av.y", 0.4);
    region->set("av.w", 0.2);
    region->set("av.h", 0.2);
    int at = 30;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    std::unique_ptr<QWidget> form(editor->form());
    // The spy is attached after the form is built, so it counts only what the edit emits. Despite
    // its name, this signal is expected once per edit here, with the playhead frame as first
    // argument.
    QSignalSpy shown(editor, &Property_QT_UI::uiDestroyed);
    auto* x = valueWidget<QDoubleSpinBox>(form.get(), "av.x");
    ASSERT_TRUE(x);
    EXPECT_DOUBLE_EQ(x->value(), 0.1);
    // Must be rendered before setValue, since frameAt reads the filter's current state.
    const QImage before = frameAt(*task, 30);
    ASSERT_FALSE(before.isNull());
    x->setValue(0.6);

    EXPECT_EQ(keysOf(*region, "av.x"), (std::vector<std::pair<int, int>>{{0, 2}, {30, 1}}));
    EXPECT_DOUBLE_EQ(region->anim_get_double("av.x", 30, 0), 0.6);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown[0][0].toInt(), 30);

    const QImage moved = frameAt(*task, 30);
    ASSERT_FALSE(moved.isNull());
    // Rows 72 .. 108; 0.6 x 320 = 192 .. 256 at frame 30, where 32 .. 96 was erased before.
    EXPECT_TRUE(isMagenta(before.pixel(64, 90)));
    // Columns 64 and 224 are the middles of the two spans and row 90 the middle of 72 .. 108, far
    // from the rectangle's edges. Checking both columns in both pictures shows that the rectangle
    // moved and did not merely grow.
    EXPECT_FALSE(isMagenta(before.pixel(224, 90)));
    EXPECT_TRUE(isMagenta(moved.pixel(224, 90)));
    EXPECT_FALSE(isMagenta(moved.pixel(64, 90)));

    // A plain property gets a plain value.
    auto* ksize = valueWidget<QSpinBox>(form.get(), "medianBlur_ksize");
    ksize->setValue(31);
    EXPECT_STREQ(region->get("medianBlur_ksize"), "31");
    EXPECT_FALSE(region->is_anim("medianBlur_ksize"));
}

TEST_F(FormTest, KeyframeStripAddsAtTheShownValueAndSeeksWithinTheKeyframes)
{
    std::unique_ptr<Mlt::Filter> region = addRegion();
    region->set("av.x", "10=0.2;40=0.5;70=0.8");
    int at = 25;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    std::unique_ptr<QWidget> form(editor->form());
    // The playhead is captured by reference, so assigning to "at" moves it for every later click.
    // The region begins at timeline frame 100: frame 25 of the filter is 125 on the timeline, and
    // seeks are expected in timeline frames.
    editor->m_callbackPosition = [&at](QUuid, QUuid, Mlt::Filter*) { return Callback_Position_time{at, 100, at + 100}; };
    Widget_filter_animation* strip = valueWidget<Widget_filter_animation>(form.get(), "av.x");
    ASSERT_TRUE(strip);
    auto* previous = strip->findChild<QPushButton*>("pushButton_Previous");
    auto* current = strip->findChild<QPushButton*>("pushButton_Current");
    auto* next = strip->findChild<QPushButton*>("pushButton_Next");
    ASSERT_TRUE(previous && current && next);

    // "o" between keyframes keeps the value shown there (0.35), never 0.
    QTest::mouseClick(current, Qt::LeftButton);
    // Between 10=0.2 and 40=0.5, frame 25 is halfway: 0.2 + 0.3 x 15 / 30 = 0.35.
    EXPECT_NEAR(region->anim_get_double("av.x", 25, 0), 0.35, 1e-9);
    EXPECT_EQ(keysOf(*region, "av.x").size(), 4u);
    // The button's colour is checked after a refresh at the key's own frame; red marks that the
    // playhead stands on a keyframe.
    editor->init(region.get(), 25);
    EXPECT_TRUE(current->styleSheet().contains("red"));

    QSignalSpy seeks(editor, &Property_QT_UI::seek_previousAndNext_key);
    struct Step {
        int at;
        QPushButton* button;
        int expected;  // -1: no seek
    };
    // The keys are now 10, 25, 40 and 70, the one at 25 coming from the click above. The search is
    // strict, so a key under the playhead is not its own neighbour: from 40, previous goes to 25,
    // reported as 125, and next to 70, reported as 170. Past either end no signal may be sent.
    const Step steps[] = {{40, previous, 125}, {40, next, 170}, {50, previous, 140}, {70, next, -1},
                          {90, next, -1},      {90, previous, 170}, {10, previous, -1}, {5, next, 110}};
    for (const Step& s : steps) {
        at = s.at;
        // Counts must start from zero for each step, or a seek from the step before would hide a
        // missing one.
        seeks.clear();
        QTest::mouseClick(s.button, Qt::LeftButton);
        if (s.expected < 0) {
            EXPECT_EQ(seeks.count(), 0) << "at " << s.at;
        } else {
            ASSERT_EQ(seeks.count(), 1) << "at " << s.at;
            EXPECT_EQ(seeks[0][0].toInt(), s.expected) << "at " << s.at;
        }
    }

    // Menu: delete after 40, then back to a plain value at 55.
    at = 40;
    // Entries are picked by position, and separators count as actions too, so inserting or moving
    // a menu item shifts the indices 2 and 5 used below.
    std::unique_ptr<QMenu> menu(strip->createMenu());
    menu->actions()[2]->trigger();
    EXPECT_EQ(keysOf(*region, "av.x").size(), 3u);  // 10, 25, 40
    at = 55;
    menu->actions()[5]->trigger();
    EXPECT_FALSE(region->is_anim("av.x"));
    // Frame 55 lies behind the last remaining key, 40=0.5, so the animation holds 0.5 there, and
    // that becomes the plain value.
    EXPECT_DOUBLE_EQ(region->get_double("av.x"), 0.5);
}

// Each shown frame refreshes the form at the playhead, and the render threads
// read the same animated properties at their own frames right after it.
TEST_F(FormTest, AShownFrameLeavesEveryKeyframeToTheNextReader)
{
    // The frame read differs from the frame shown, so a value frozen by the refresh is noticed.
    // For av.x, frame 25 shows about 0.433 while frame 10 must still give about 0.233; for invert,
    // frame 20 shows 0.666667 while frame 30 must give 1.
    struct Case
    {
        const char* service;
        const char* name;
        int shownAt;
        const char* shownText;  // the row's text at shownAt; null for a number row
        int readAt;
        double read;
    };
    const Case cases[] = {
        {"Fenra.fullPixType", "av.x", 25, nullptr, 10, 0.1 + 0.4 * 10 / 30},
        {"charcoal", "invert", 20, "0.666667", 30, 1.0},  // no widget of its own: shown as text
    };
    // Matched to the cases by index, so both arrays must keep the same order and length.
    const QByteArray keys[] = {"0=0.1;30=0.5", "0=0;30=1"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::unique_ptr<Mlt::Filter> added = addFilter(c.service);
        Mlt::Filter& filter = *added;
        filter.set(c.name, keys[i].constData());
        // The first frame of the region has been shown before.
        filter.anim_get_double(c.name, 0, 0);
        int at = 0;
        Property_QT_UI* editor = editorOf(filter, &at);
        ASSERT_TRUE(editor);
        std::unique_ptr<QWidget> form(editor->form());
        // The project is written (or copied) between two frames.
        EXPECT_EQ(QByteArray(filter.get(c.name)), keys[i]);

        at = c.shownAt;
        // The refresh under test. It may read the filter at the shown frame but must leave both
        // keys, their values and their text unchanged.
        editor->init(&filter, at);
        if (c.shownText) {
            auto* text = valueWidget<QLineEdit>(form.get(), c.name);
            ASSERT_TRUE(text);
            EXPECT_EQ(text->text(), c.shownText);
        }
        // As a render thread reads it, with no plain read in between.
        EXPECT_DOUBLE_EQ(filter.anim_get_double(c.name, c.readAt, 0), c.read);
        // These reads come after the one above on purpose: either could make MLT parse or
        // serialise the property again and so cover up damage left by the refresh.
        EXPECT_EQ(keysOf(filter, c.name).size(), 2u);
        EXPECT_EQ(QByteArray(filter.get(c.name)), keys[i]);
    }
}

// A row without a widget of its own is shown as text; its keyframe button
// keeps the value shown at the playhead.
TEST_F(FormTest, TheKeyButtonOfATextRowKeepsTheOtherKeyframes)
{
    std::unique_ptr<Mlt::Filter> filter = addFilter("charcoal");
    filter->set("invert", "0=0;30=1");
    int at = 20;
    Property_QT_UI* editor = editorOf(*filter, &at);
    ASSERT_TRUE(editor);
    std::unique_ptr<QWidget> form(editor->form());
    auto* text = valueWidget<QLineEdit>(form.get(), "invert");
    Widget_filter_animation* strip = valueWidget<Widget_filter_animation>(form.get(), "invert");
    ASSERT_TRUE(text && strip);
    EXPECT_EQ(text->text(), "0.666667");
    // The project is written (or copied) before the click.
    EXPECT_STREQ(filter->get("invert"), "0=0;30=1");

    QTest::mouseClick(strip->findChild<QPushButton*>("pushButton_Current"), Qt::LeftButton);
    EXPECT_EQ(keysOf(*filter, "invert").size(), 3u);
    // The new key takes the row's displayed text, six digits long, and not the exact 2/3, hence
    // the comparison with 0.666667. The neighbours at 0 and 30 must keep their values.
    EXPECT_DOUBLE_EQ(filter->anim_get_double("invert", 20, 0), 0.666667);
    EXPECT_DOUBLE_EQ(filter->anim_get_double("invert", 30, 0), 1.0);
    EXPECT_DOUBLE_EQ(filter->anim_get_double("invert", 0, 0), 0.0);
}

TEST_F(FormTest, PresetsSaveListLoadDeleteAndDefaultsResetEveryValue)
{
    std::unique_ptr<Mlt::Filter> region = addRegion();
    int at = 0;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    std::unique_ptr<QWidget> form(editor->form());
    auto* presets = form->findChild<ServicePresetWidget*>();
    auto* combo = presets->findChild<QComboBox*>("presetCombo");
    ASSERT_TRUE(presets && combo);
    QString typed;
    QStringList told;
    // The three questions are replaced because real modal dialogs would halt the test. The name is
    // captured by reference, so changing "typed" changes the answer to the next save.
    presets->askName = [&typed](QWidget*) { return typed; };
    presets->askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
    presets->tell = [&told](QWidget*, const QString& text) { told << text; };

    region->set("medianBlur_ksize", 31);
    region->set("color", "#00ff00");
    region->set("av.x", "0=0.1;20=0.3");
    // A property the metadata does not list. It stays out of the preset, so loading later must
    // leave it at "changed" instead of bringing back "kept".
    region->set("not_listed", "kept");
    typed = "mine";
    QTest::mouseClick(presets->findChild<QPushButton*>("savePresetButton"), Qt::LeftButton);
    EXPECT_EQ(combo->currentText(), "mine");
    ASSERT_TRUE(QFile::exists(ServicePresets("Fenra.fullPixType").folder() + "/mine"));

    // A name that leaves the folder is refused with a message; nothing is written outside.
    typed = "../x";
    QTest::mouseClick(presets->findChild<QPushButton*>("savePresetButton"), Qt::LeftButton);
    // Exactly one message in total, so the first, accepted save was silent.
    EXPECT_EQ(told.size(), 1);
    const QString root = ServicePresets::presetsRoot();
    EXPECT_FALSE(QFile::exists(root + "/x"));
    // Both places the name could lead to are checked: beside the service's folder, and one level
    // above the presets root.
    EXPECT_FALSE(QFile::exists(root + "/../x"));

    region->set("medianBlur_ksize", 99);
    region->set("color", "#0000ff");
    region->set("av.x", 0.9);
    region->set("not_listed", "changed");
    const int mine = combo->findText("mine");
    ASSERT_GE(mine, 0);
    combo->setCurrentIndex(mine);
    // Qt sends activated only for a user's choice, not for setCurrentIndex, so the test emits it
    // to start loading.
    emit combo->activated(mine);
    EXPECT_STREQ(region->get("medianBlur_ksize"), "31");
    EXPECT_STREQ(region->get("color"), "#00ff00");
    // Keys 0=0.1 and 20=0.3 give 0.2 at frame 10. The preset therefore brought back the whole
    // animation over the plain 0.9, not one value.
    EXPECT_NEAR(region->anim_get_double("av.x", 10, 0), 0.2, 1e-9);
    EXPECT_STREQ(region->get("not_listed"), "changed");

    // "(defaults)" puts back every value the metadata gives a default.
    const int defaults = combo->findText("(defaults)");
    ASSERT_GE(defaults, 0);
    emit combo->activated(defaults);
    // The expected defaults come from the metadata record itself, so a changed default needs no
    // change here. Entries without one are skipped.
    Property_yml* record = FilterConfig::instance().getProperty_yml(region.get(), 0);
    Mlt::Properties* bag = record->initParameters();
    int checked = 0;
    for (int i = 0; i < bag->count(); ++i) {
        std::unique_ptr<Mlt::Properties> entry(bag->get_props_at(i));
        if (!entry->get("default"))
            continue;
        EXPECT_STREQ(region->get(bag->get_name(i)), entry->get("default")) << bag->get_name(i);
        ++checked;
    }
    // Guards against a loop that checks nothing: an empty or mostly default-less record would
    // otherwise pass.
    EXPECT_GE(checked, 13);
    // The loaded preset had left av.x animated; its default has to replace the keyframes, not add
    // to them.
    EXPECT_FALSE(region->is_anim("av.x"));

    // Deleting acts on the combo's current entry, so "mine" has to be selected again after the
    // defaults were applied.
    combo->setCurrentIndex(combo->findText("mine"));
    QTest::mouseClick(presets->findChild<QPushButton*>("deletePresetButton"), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(ServicePresets("Fenra.fullPixType").folder() + "/mine"));
    EXPECT_EQ(combo->findText("mine"), -1);
}

TEST_F(FormTest, DestroyedFormIsBuiltAgainAndEditsReachTheFilter)
{
    std::unique_ptr<Mlt::Filter> region = addRegion();
    int at = 0;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    // QPointer turns null when the form dies. The editor has to forget the form as well but goes
    // on living, and the next request through the registry builds a new form for it.
    QPointer<QWidget> first = editor->form();
    delete first.data();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(editor->form(), nullptr);

    std::unique_ptr<QWidget> second(FilterConfig::instance().getFiltersQWidgets(region.get(), 5));
    ASSERT_TRUE(second);
    EXPECT_EQ(second.get(), editor->form());
    EXPECT_EQ(layoutOrder(second.get()).size(), kRemovalRows.size() + 4);
    valueWidget<QSpinBox>(second.get(), "dilation_size")->setValue(7);
    EXPECT_STREQ(region->get("dilation_size"), "7");
    FilterConfig::instance().getFiltersQWidgets(region.get(), 6);  // a refresh creates nothing
    EXPECT_EQ(layoutOrder(second.get()).size(), kRemovalRows.size() + 4);
}

TEST_F(FormTest, AReloadedFilterWithTheSameUuidIsEditedInsteadOfTheOldOne)
{
    std::unique_ptr<Mlt::Filter> old = addRegion();
    int at = 0;
    Property_QT_UI* editor = editorOf(*old, &at);
    ASSERT_TRUE(editor);
    std::unique_ptr<QWidget> form(editor->form());
    auto reloaded = std::make_unique<Mlt::Filter>(task->profile, "Fenra.fullPixType");
    // The registry finds editors by this uuid. With the same value, the new filter gets the
    // existing editor and form, which must then switch over to it.
    reloaded->set("_vantrel:uuid", old->get("_vantrel:uuid"));
    reloaded->set("dilation_size", 3);
    // Released before the lookup, so the refresh and the edits below have to work through the new
    // filter alone.
    old.reset();  // the old task is gone

    EXPECT_EQ(FilterConfig::instance().getFiltersQWidgets(reloaded.get(), 0), form.get());
    auto* dilation = valueWidget<QSpinBox>(form.get(), "dilation_size");
    EXPECT_EQ(dilation->value(), 3);
    dilation->setValue(9);
    EXPECT_STREQ(reloaded->get("dilation_size"), "9");
    // Compares the underlying MLT handles, since the editor and the test may hold different
    // wrapper objects around one filter.
    EXPECT_EQ(editor->m_filter->get_filter(), reloaded->get_filter());
    // The strips write into the live filter too.
    QApplication::clipboard()->setText("0~=32 18 10 10 1;10~=64 36 10 10 1");
    valueWidget<Widget_filter_animation>(form.get(), "av.x")->pasteKeyframes();
    // The pasted records are rectangles in pixels, while av.x is a fraction of the width: 64 / 320
    // = 0.2.
    EXPECT_NEAR(reloaded->anim_get_double("av.x", 10, 0), 0.2, 1e-6);
}

TEST_F(FormTest, ColourDialogWritesAlphaAndLivesNoLongerThanItsButton)
{
    std::unique_ptr<Mlt::Filter> region = addRegion();
    int at = 0;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    auto form = std::make_unique<QWidget>();
    form.reset(editor->form());
    auto* button = valueWidget<QPushButton>(form.get(), "color");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->styleSheet().contains("#ffffff"));
    QTest::mouseClick(button, Qt::LeftButton);
    // The dialog already exists when the click returns, so it runs without blocking, and it is a
    // child of the button. That parentage is what ends it together with the form further down.
    QPointer<QColorDialog> dialog = button->findChild<QColorDialog*>();
    ASSERT_TRUE(dialog);
    // Stands in for the user's confirmation. The alpha of 128 must reach the filter, while the
    // button's style shows the colour without it, as #ff0000.
    emit dialog->colorSelected(QColor(255, 0, 0, 128));
    const mlt_color c = region->get_color("color");
    EXPECT_EQ(int(c.r), 255);
    EXPECT_EQ(int(c.a), 128);
    EXPECT_TRUE(button->styleSheet().contains("#ff0000"));
    dialog->close();
    // Deferred deletions wait for an event loop, which the test does not return to, so they are
    // delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());

    QTest::mouseClick(button, Qt::LeftButton);
    dialog = button->findChild<QColorDialog*>();
    ASSERT_TRUE(dialog);
    // Destroying the form while the dialog is still open must take the dialog along, or it could
    // later report a colour to a button that is gone.
    form.reset();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(FormTest, StripPasteStoresOnlyAcceptedRecords)
{
    Mlt::Filter tracker(task->profile, "Fenra.tracker");
    // A strip works without a form or parent, but name and type must be set before pasting: they
    // tell it which property to write and how to read the records.
    Widget_filter_animation strip(nullptr, &tracker);
    strip.name = "rect";
    strip.type = "rect";
    QApplication::clipboard()->setText("0~=1 2 3 4 1;5~=1 2 3;9~=5 6 7 8 1;");
    strip.pasteKeyframes();
    // The middle record has three numbers instead of five and is dropped, its neighbours stay, and
    // the trailing semicolon adds no empty record.
    EXPECT_STREQ(tracker.get("rect"), "0~=1 2 3 4 1;9~=5 6 7 8 1");
    QApplication::clipboard()->setText("0=1 2 3 4 1");
    strip.pasteKeyframes();
    // A record with "=" in place of "~=" is not accepted. With nothing accepted, the earlier
    // keyframes stay instead of being cleared.
    EXPECT_STREQ(tracker.get("rect"), "0~=1 2 3 4 1;9~=5 6 7 8 1");
    strip.copyKeyframes();
    EXPECT_EQ(QApplication::clipboard()->text(), "0~=1 2 3 4 1;9~=5 6 7 8 1");

    // Without a profile size nothing is divided and nothing written.
    Mlt::Profile empty;
    empty.set_width(0);
    empty.set_height(0);
    Mlt::Filter sizeless(empty, "Fenra.fullPixType");
    Widget_filter_animation x(nullptr, &sizeless);
    x.name = "av.x";
    x.type = "float";
    QApplication::clipboard()->setText("0~=1 2 3 4 1");
    x.pasteKeyframes();
    // Turning pixels into a fraction needs the profile's width, which is 0 here. Null shows that
    // the property was never set, not even to an empty string.
    EXPECT_EQ(sizeless.get("av.x"), nullptr);
}

// What a person types, pastes or loads into a filter reaches the task as a
// project can hold it: a caption's vertical tab or form feed becomes a line
// break, other control characters go. The task saves and opens again with it.
TEST_F(FormTest, TypedPastedAndLoadedTextIsKeptAsAProjectHoldsIt)
{
    // The preset is written straight to disk, past the widget's own saving, so the folder may not
    // exist yet. It must be there before the form is built, since the combo is searched for it.
    QDir().mkpath(ServicePresets("Fenra.fullPixType").folder());
    {
        QFile preset(ServicePresets("Fenra.fullPixType").folder() + "/copied");
        ASSERT_TRUE(preset.open(QIODevice::WriteOnly));
        // The literal is split because a hex escape takes every hex digit that follows: "\x0b1"
        // would be one escape, not a vertical tab and a 1.
        preset.write("color=#00ff00\x01\nmedianBlur_ksize=3\x0b" "1\n");
    }
    const struct
    {
        const char* name;
        const char* service;
        const char* property;
        // Each entry brings text in by its own route. An ASSERT inside leaves only this function,
        // so the loop still goes on to compare the property afterwards.
        std::function<void(Mlt::Filter&)> enter;
        QString kept;
    } doors[] = {
        {"a caption typed", "text", "argument",
         [this](Mlt::Filter& filter) {
             int at = 0;
             Property_QT_UI* editor = editorOf(filter, &at);
             ASSERT_TRUE(editor);
             std::unique_ptr<QWidget> form(editor->form());
             // Of the text set below, \v and \f must become line breaks, while \x01 and the
             // noncharacter U+FFFF disappear.
             auto* edit = form->findChild<QPlainTextEdit*>();
             ASSERT_TRUE(edit);
             // With characters newer than Qt's Unicode tables, which stay.
             edit->setPlainText(QStringLiteral("第一行\v第二行\f第三行\x01！\uFFFF")
                                + QString::fromUcs4(U"\U0001FA77\U0001FAE8\U00031350\U0002EBF0"));
         },
         QStringLiteral("第一行\n第二行\n第三行！") + QString::fromUcs4(U"\U0001FA77\U0001FAE8\U00031350\U0002EBF0")},
        {"keyframes pasted", "Fenra.tracker", "rect",
         [](Mlt::Filter& filter) {
             Widget_filter_animation strip(nullptr, &filter);
             strip.name = "rect";
             strip.type = "rect";
             // The control character sits inside the first record, which must be kept without it
             // and not refused as malformed.
             QApplication::clipboard()->setText(QStringLiteral("0~=1 2 3 4 1\x02;9~=5 6 7 8 1"));
             strip.pasteKeyframes();
         },
         QStringLiteral("0~=1 2 3 4 1;9~=5 6 7 8 1")},
        {"a preset loaded", "Fenra.fullPixType", "color",
         [this](Mlt::Filter& filter) {
             int at = 0;
             Property_QT_UI* editor = editorOf(filter, &at);
             ASSERT_TRUE(editor);
             std::unique_ptr<QWidget> form(editor->form());
             auto* combo = form->findChild<ServicePresetWidget*>()->findChild<QComboBox*>("presetCombo");
             const int copied = combo->findText("copied");
             ASSERT_GE(copied, 0);
             combo->setCurrentIndex(copied);
             emit combo->activated(copied);
             EXPECT_STREQ(filter.get("medianBlur_ksize"), "3\n1");
         },
         QStringLiteral("#00ff00")},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        std::unique_ptr<Mlt::Filter> filter = addFilter(door.service);
        door.enter(*filter);
        // Checked before saving and again after reopening, so a failure tells whether the text was
        // altered on entry or by the project file.
        EXPECT_EQ(QString::fromUtf8(filter->get(door.property)), door.kept);

        QString refusal;
        const auto read = savedAndReopened({task.get()}, dataHome.filePath("p.fenrapro"), &refusal);
        ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
        ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
        Mlt::Playlist track = clipTrack(*read[0]);
        // The filter added in this pass is the last one on the track; others may come before it.
        std::unique_ptr<Mlt::Filter> back(track.filter(track.filter_count() - 1));
        ASSERT_TRUE(back && back->is_valid());
        EXPECT_STREQ(back->get("mlt_service"), door.service);
        EXPECT_EQ(QString::fromUtf8(back->get(door.property)), door.kept);
    }
}

TEST(FilterWidgets, RectangleEditorShowsTruncatedValuesAndReportsEachChange)
{
    Widget_filter_rect editor;
    QSignalSpy changed(&editor, &Widget_filter_rect::rectDataChanged_Qrect);
    editor.setRectData(QRectF(10.9, -3.7, 100.2, 50.5));
    EXPECT_EQ(changed.count(), 0);
    // Truncation is towards zero, so -3.7 becomes -3, not -4. Setting the data from code sends no
    // signal; only the change in the spin box below does, and it carries the whole rectangle.
    EXPECT_EQ(editor.rectData(), QRectF(10, -3, 100, 50));
    editor.findChild<QSpinBox*>("spinBox_w")->setValue(120);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toRectF(), QRectF(10, -3, 120, 50));
    // isVisibleTo asks whether the slider would show if the editor did. The editor is never shown,
    // so isVisible would be false for any child.
    EXPECT_FALSE(editor.findChild<QSlider*>("horizontalSlider_resize")->isVisibleTo(&editor));
}

TEST(FilterWidgets, PresetRowWithoutParent)
{
    ServicePresetWidget row(nullptr);
    EXPECT_TRUE(row.serviceName().isEmpty());
    Mlt::Properties service;
    service.set("mlt_service", "Fenra.tracker");
    row.setm_widgetName(service);
    EXPECT_EQ(row.serviceName(), "Fenra.tracker");
}

namespace {
// Controls whose text is cut off: narrower than they ask to be at the least.
QStringList clipped(QWidget* top)
{
    QStringList cut;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // Hidden controls may never have been given a proper size and would be reported for
        // nothing.
        if (!w->isVisibleTo(top))
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (!qobject_cast<QComboBox*>(w))
            continue;
        // Sizes mean something only after the layout has run, so callers show the widget and
        // process events first. Combo boxes are measured too but listed with empty text.
        if (w->width() < w->minimumSizeHint().width() || w->height() < w->minimumSizeHint().height())
            cut << QStringLiteral("%1 \"%2\" %3x%4").arg(w->metaObject()->className(), text).arg(w->width()).arg(w->height());
    }
    return cut;
}

// Does nothing unless the environment variable names a folder, so ordinary runs write no pictures.
void savePicture(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("FENRA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget->grab().save(folder + "/" + name + ".png");
}
} // namespace

TEST_F(FormTest, RemovalFormAndTrackerDialogShowEveryTextWhole)
{
    std::unique_ptr<Mlt::Filter> region = addRegion();
    region->set("av.x", "0=0.1;30=0.6");
    int at = 30;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    std::unique_ptr<QWidget> form(editor->form());
    FilterConfig::instance().getFiltersQWidgets(region.get(), 30);
    // About as wide as the attribute panel.
    form->resize(380, form->sizeHint().height());
    form->show();
    QApplication::processEvents();
    // Comparing joined text instead of a count makes a failure print each clipped control with its
    // text and size.
    EXPECT_EQ(clipped(form.get()).join("; ").toStdString(), "");
    savePicture(form.get(), "removal-form");

    Mlt::Properties bag;
    Mlt::Properties run;
    run.anim_set("2026-12-14 10:30:00", mlt_rect{10, 20, 30, 40, 1}, 0, 0, mlt_keyframe_linear);
    // The dialog gets its data nested: a bag holding one property set per run, each with a
    // rectangle animation under the run's own name.
    bag.set("2026-12-14 10:30:00", run);
    MotionTrackerDialog dialog;
    dialog.m_filter = region.get();
    // Only a pointer is handed over, so the bag is declared before the dialog and outlives it.
    // Both members must be set before loadProperties.
    dialog.m_motionTrackers = &bag;
    dialog.loadProperties();
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(clipped(&dialog).join("; ").toStdString(), "");
    savePicture(&dialog, "tracker-dialog");
}

// The real question for a preset's name speaks the window's language.
TEST(ServicePresetWidget, ThePresetsNameIsAskedInChinese)
{
    ServicePresetWidget presets(nullptr);
    QString title, label;
    // askName blocks in the dialog's own event loop, so the answer has to come from a timer firing
    // inside that loop.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // Until the dialog is up this is null and the timer tries again 20 ms later. Once found,
        // the timer stops first, so that it cannot fire again, and the texts are read before
        // reject closes the dialog.
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        title = dialog->windowTitle();
        label = dialog->labelText();
        dialog->reject();
    });
    answer.start(20);
    // A cancelled question gives an empty name. The texts compared below are filled in by the
    // timer during this call.
    EXPECT_EQ(presets.askName(&presets), QString());
    EXPECT_EQ(title.toStdString(), "保存预设");
    EXPECT_EQ(label.toStdString(), "预设名称:");
}
