/*
 * Builds a filter's property form from its metadata and keeps it in step with the filter. init()
 * is the entry point for the first build and for later refreshes: it binds the filter, reads the
 * rows once, creates what is missing and then puts the filter's values at the given position into
 * the editors. m_widgets, keyed by identifier plus a suffix, records what already exists. In the
 * other direction, an editor's signal writes to the filter; text and combo edits first pass
 * accepts(), which can refuse them and restore the row.
 */
#include "filters/Property_QT_UI.h"

#include "engines/StorableText.h"
#include "filters/KeyframeEdits.h"
#include "filters/QmlFilter.h"
#include "filters/ServicePresetWidget.h"
#include "filters/Widget_filter_animation.h"
#include "filters/Widget_filter_rect.h"
#include "filters/catalogue/FilterConfig.h"
#include "filters/catalogue/Property_yml.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <mlt++/Mlt.h>

namespace {
// Key of the tracking button in m_widgets; the entry may hold null, which means the filter was
// checked and gets no button.
const QString kTrackingButton = QStringLiteral("fenras::loadsKeyframesFromMotionTracking");

// A widget named in the metadata wins over the type. An empty result is not an error:
// createValueWidget() gives such a row a plain line edit.
QString kindOf(const QString& widget, const QString& type)
{
    if (!widget.isEmpty())
        return widget;
    if (type == QLatin1String("integer") || type == QLatin1String("float"))
        return QStringLiteral("spinner");
    if (type == QLatin1String("string"))
        return QStringLiteral("text");
    if (type == QLatin1String("rect"))
        return QStringLiteral("rect");
    return {};
}

// Sliders and spinners are both built as spin boxes, so creating and refreshing must use this same
// test.
bool isSpinKind(const QString& kind)
{
    return kind == QLatin1String("spinner") || kind == QLatin1String("slider");
}

QLabel* horizontalLine()
{
    auto* line = new QLabel;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(0);
    line->setMidLineWidth(1);
    return line;
}

// A combo item's number: the part after "=>" read as an int, else its index.
int comboData(const QString& value, int index, QString* label)
{
    if (!value.contains(QStringLiteral("=>"))) {
        *label = value.trimmed();
        return index;
    }
    // "Left=>3" gives the label "Left" and the number 3, while "Left=>x" gives 0. A plain "Left"
    // at index 2 has already returned 2 above.
    const QStringList parts = value.split(QStringLiteral("=>"));
    *label = parts.value(0).trimmed();
    bool ok = false;
    const int number = parts.value(1).trimmed().toInt(&ok, 10);
    return ok ? number : 0;
}
} // namespace

Property_QT_UI::Property_QT_UI(QObject* parent)
    : QObject(parent)
{
}

Property_QT_UI::~Property_QT_UI()
{
    // This is the wrapper made in bind(). MLT filters are reference counted, so deleting it gives
    // up this object's reference and not the caller's.
    delete m_filter;
}

// Takes a wrapper of its own on the first call, so the caller's may go away. Later calls compare
// the underlying MLT filters, because two wrappers can stand for the same one; if it is the same,
// nothing changes. Otherwise the QmlFilter, built on the previous filter, is replaced as well.
void Property_QT_UI::bind(Mlt::Filter* filter)
{
    if (!m_filter) {
        m_filter = new Mlt::Filter(*filter);
    } else if (m_filter->get_filter() != filter->get_filter()) {
        // A project loaded again brings the same uuid on another MLT filter:
        // rebind in place, so the form, its strips and its handlers (which all
        // go through m_filter) reach the live filter.
        *m_filter = *filter;
        delete m_qmlFilter;
        m_qmlFilter = nullptr;
    } else {
        return;
    }
    m_qmlFilter = new QmlFilter(*m_filter, this);
}

// May be called again for each new position: existing widgets are reused and only their values are
// refreshed. Without a valid filter it returns the present form unchanged, or an empty widget if
// there is none yet. The bound filter and the metadata rows outlive a destroyed form.
QWidget* Property_QT_UI::init(Mlt::Filter* filter, int position, bool)
{
    if (!filter || !filter->is_valid())
        return m_form ? m_form.data() : new QWidget;
    bind(filter);

    Property_yml* record = FilterConfig::instance().getProperty_yml(m_filter, 0);
    if (!record->is_valid() || !record->tree()) {
        qDebug() << "配置模板不存在";
        return new QWidget;
    }
    if (!m_rowsRead)
        readRows(*record);

    if (!m_form) {
        // The host destroyed the last form with everything in it.
        m_widgets.clear();
        // A null layout is what marks the first build below. The widget map has to be emptied with
        // it, since its pointers belonged to the destroyed form.
        m_layout = nullptr;
        m_form = new QWidget;
        m_form->setProperty("this", QVariant::fromValue(this));
        m_form->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    const bool firstBuild = !m_layout;
    if (firstBuild)
        buildFixedPart(*record);

    for (const Row& row : std::as_const(m_rows)) {
        const QString& id = row.identifier;
        QWidget* container = m_widgets.value(id + QStringLiteral("widget_vc"));
        if (!container)
            container = buildRowContainer(row);
        QWidget* value = m_widgets.value(id);
        if (!m_widgets.contains(id))
            value = createValueWidget(row, container, position);
        // Runs on new widgets too: createValueWidget() connects the editor but leaves it without
        // the filter's value.
        if (value)
            refreshValue(row, value, position);
        if (!row.animated)
            continue;
        const QString stripKey = id + QStringLiteral("Widget_filter_animation");
        auto* strip = static_cast<Widget_filter_animation*>(m_widgets.value(stripKey));
        if (!strip) {
            strip = new Widget_filter_animation(container, m_filter);
            // The strip joins the layout that buildRowContainer() stored on the container, after
            // the value editor that is already in it.
            container->property("hLayout_1").value<QHBoxLayout*>()->addWidget(strip);
            strip->name = id;
            strip->type = row.type;
            strip->setProperty("identifier", id);
            m_widgets.insert(stripKey, strip);
            connectStrip(strip, row.type);
        }
        const QByteArray key = id.toUtf8();
        // Reading through animationOf() instead of anim_get() matters here, because this runs on
        // each refresh and must not collapse the keyframes.
        Mlt::Animation animation = animationOf(*m_filter, key.constData(), row.type);
        strip->set_isKey(animation.is_valid() && animation.is_key(position));
    }

    if (!m_widgets.contains(kTrackingButton)) {
        QPushButton* button = nullptr;
        const FilterConfig::FiltersIsRect_struct rect = FilterConfig::instance().findFiltersIs_rect(m_filter);
        if (rect.kind != -1 && rect.animated) {
            button = new QPushButton(QStringLiteral("从运动追踪加载关键帧"), m_form);
            connect(button, &QPushButton::clicked, this, [this] { emit loadsKeyframesFromMotionTracking_sig(m_filter); });
            m_layout->addWidget(button);
        }
        // Inserted even when null, so that later refreshes find the key and do not search the
        // metadata again.
        m_widgets.insert(kTrackingButton, button);
    }
    // Added once and after all rows, so spare height collects below them; adding it on each
    // refresh would pile up stretches.
    if (firstBuild)
        m_layout->addStretch();
    return m_form;
}

void Property_QT_UI::readRows(Property_yml& record)
{
    // Set before the list is looked up, so metadata without parameters is not read again on the
    // next refresh and the form simply has no rows.
    m_rowsRead = true;
    m_serviceIdentifier = record.get_identifier();
    m_parameterNames = record.getAllParameters_name();
    QStandardItem* list = findChildItem(record.tree()->invisibleRootItem(), QStringLiteral("parameters"));
    if (!list)
        return;
    qDebug() << "参数行数" << list->rowCount();
    for (int i = 0; i < list->rowCount(); ++i) {
        QStandardItem* item = list->child(i);
        if (!item)
            continue;
        auto text = [&](const char* key) { return record.get_QString(item, QString::fromLatin1(key)); };
        auto has = [&](const char* key) { return findChildItem(item, QString::fromLatin1(key)) != nullptr; };
        Row row;
        row.identifier = text("identifier");
        row.type = text("type");
        row.kind = kindOf(text("widget"), row.type);
        row.title = text("title");
        row.hasDescription = has("description");
        row.description = text("description");
        // Only the exact text "yes" makes a row animated; such a row gets a keyframe strip and is
        // read by position.
        row.animated = has("animation") && text("animation") == QLatin1String("yes");
        // A limit that is absent leaves the value Row starts with, whereas one that is present but
        // not a number reads as 0.
        if (has("minimum"))
            row.minimum = text("minimum").toDouble();
        if (has("maximum"))
            row.maximum = text("maximum").toDouble();
        if (has("default")) {
            row.defaultText = text("default");
            bool ok = false;
            const double number = row.defaultText.toDouble(&ok);
            // A default that is not a number leaves defaultNumber as Row sets it; the original
            // text is kept in defaultText either way.
            if (ok)
                row.defaultNumber = number;
        }
        if (QStandardItem* values = findChildItem(item, QStringLiteral("values"))) {
            // A missing child still adds an empty string, so the values after it keep their index,
            // which comboData() may use as their number.
            for (int v = 0; v < values->rowCount(); ++v)
                row.values.append(values->child(v) ? values->child(v)->data(Qt::UserRole).toString() : QString());
        }
        m_rows.append(row);
    }
}

// Builds what stands above the rows and does not depend on the position: the presets and, for
// certain services, the analysis buttons. It creates m_layout, so it must run before any row
// container is added.
void Property_QT_UI::buildFixedPart(Property_yml& record)
{
    m_layout = new QVBoxLayout(m_form);
    m_layout->setContentsMargins(5, 5, 20, 30);
    m_layout->setSpacing(2);

    auto* presets = new ServicePresetWidget(m_form);
    presets->setm_widgetName(*m_filter);
    // "(defaults)" as a flat name=value set: a set of nested sets would be
    // written as an empty document and restore nothing.
    Mlt::Properties defaults;
    if (Mlt::Properties* bag = record.initParameters()) {
        for (int i = 0; i < bag->count(); ++i) {
            std::unique_ptr<Mlt::Properties> entry(bag->get_props_at(i));
            // Parameters without a default are left out of the preset instead of being stored as
            // empty text.
            const char* value = entry && entry->is_valid() ? entry->get("default") : nullptr;
            if (value)
                defaults.set(bag->get_name(i), value);
        }
    }
    presets->saveDefaultPreset(defaults);
    presets->loadPresets();
    connect(presets, &ServicePresetWidget::selected, this, &Property_QT_UI::applyPreset);
    connect(presets, &ServicePresetWidget::saveClicked, this, &Property_QT_UI::savePresetClicked);
    m_layout->addWidget(presets);

    if (m_serviceIdentifier == QLatin1String("Fenra.tracker") || m_serviceIdentifier == QLatin1String("Fenra.fullPixType")) {
        auto* track = new QPushButton(QStringLiteral("开始跟踪目标"), m_form);
        // The handler reads m_filter at the time of the click, so it sends the filter bound then,
        // even after a rebind.
        connect(track, &QPushButton::clicked, this, [this] { emit runAnalyze_sig(m_filter); });
        m_layout->addWidget(track);
    }
    if (m_serviceIdentifier == QLatin1String("Fenra.fullPixType")) {
        auto* ai = new QWidget(m_form);
        auto* row = new QHBoxLayout(ai);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        auto* one = new QPushButton(QStringLiteral("AI消除"), ai);
        auto* all = new QPushButton(QStringLiteral("渲染所有AI填充"), ai);
        row->addWidget(one);
        row->addWidget(all);
        connect(one, &QPushButton::clicked, this, [this] { emit runAnalyze_sig_v2(m_filter, AIInpaintThis); });
        connect(all, &QPushButton::clicked, this, [this] { emit runAnalyze_sig_v2(m_filter, AIInpaintAll); });
        m_layout->addWidget(ai);
    }
}

// Lays out one row: a header with title and reset button, and a layout for the editor. The
// container is registered in m_widgets under the identifier plus "widget_vc", which is how init()
// finds it on the next call.
QWidget* Property_QT_UI::buildRowContainer(const Row& row)
{
    auto* container = new QWidget;
    container->setObjectName(row.identifier + QStringLiteral("widget_vc"));
    m_layout->addWidget(container);
    auto* column = new QVBoxLayout(container);
    auto* header = new QHBoxLayout;
    if (row.kind != QLatin1String("mark")) {
        auto* label = new QLabel(row.title);
        if (row.hasDescription)
            label->setToolTip(row.description);
        header->addWidget(label);
        auto* reset = new QPushButton(QStringLiteral("⟳"));
        reset->setFlat(true);
        // Copied for the handler, which runs long after the reference to the row has ended.
        const QString id = row.identifier;
        connect(reset, &QPushButton::clicked, this, [this, id] { resetToDefault(id); });
        header->addWidget(reset);
        header->addStretch();
    }
    column->addLayout(header);
    auto* values = new QHBoxLayout;
    // Wide editors go on a line of their own below the header; other editors share the line with
    // the title.
    if (row.type == QLatin1String("rect") || row.type == QLatin1String("mark")
        || row.identifier == QLatin1String("argument") || row.kind == QLatin1String("mark"))
        column->addLayout(values);
    else
        header->addLayout(values);
    for (QLayout* layout : {static_cast<QLayout*>(column), static_cast<QLayout*>(header), static_cast<QLayout*>(values)}) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // Kept as a property so that createValueWidget() and init() can reach this layout from the
    // container alone.
    container->setProperty("hLayout_1", QVariant::fromValue(values));
    m_widgets.insert(row.identifier + QStringLiteral("widget_vc"), container);
    return container;
}

// Creates the editor for a row and connects it, without giving it the filter's value. The handlers
// take the identifier from the widget's "identifier" property, set near the end, so a signal sent
// before that would carry an empty name. A mark row is a titled line with no value and returns
// early.
QWidget* Property_QT_UI::createValueWidget(const Row& row, QWidget* container, int position)
{
    auto* values = container->property("hLayout_1").value<QHBoxLayout*>();
    const QString id = row.identifier;
    const QByteArray key = id.toUtf8();
    QWidget* widget = nullptr;

    if (row.kind == QLatin1String("mark")) {
        widget = new QWidget(container);
        auto* line = new QHBoxLayout(widget);
        line->setContentsMargins(0, 0, 0, 0);
        auto* title = new QLabel(row.title);
        title->setLineWidth(0);
        if (row.hasDescription)
            title->setToolTip(row.description);
        line->addWidget(horizontalLine(), 1);
        line->addWidget(title);
        line->addWidget(horizontalLine(), 1);
        values->addWidget(widget);
        m_widgets.insert(id, widget);
        return widget;
    }

    if (row.kind == QLatin1String("text") && id == QLatin1String("argument")) {
        auto* edit = new QPlainTextEdit(container);
        edit->setMaximumHeight(60);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, position] {
            writeText(edit->property("identifier").toString(), edit->toPlainText(), position);
        });
        widget = edit;
    } else if (row.kind == QLatin1String("color")) {
        auto* button = new QPushButton(container);
        connect(button, &QPushButton::clicked, this, [this, button, position] {
            chooseColour(button, button->property("identifier").toString(), position);
        });
        widget = button;
    } else if (row.kind == QLatin1String("combo")) {
        // The font combo box lists the installed fonts by itself; items from the metadata, if
        // there are any, are added to it.
        QComboBox* combo = id == QLatin1String("family") ? new QFontComboBox(container) : new QComboBox(container);
        for (int i = 0; i < row.values.size(); ++i) {
            QString label;
            const int data = comboData(row.values[i], i, &label);
            combo->addItem(tr(label.toUtf8().constData()), data);
        }
        const QString type = row.type;
        connect(combo, &QComboBox::currentTextChanged, this, [this, combo, type] {
            const QString identifier = combo->property("identifier").toString();
            const QByteArray name = identifier.toUtf8();
            QByteArray value;
            // An integer row stores the item's number, a font row the family name, and other rows
            // the number as text, so item 3 is stored as "3".
            if (type == QLatin1String("integer")) {
                value = QByteArray::number(combo->currentData().toInt());
            } else if (name == "family") {
                auto* fonts = qobject_cast<QFontComboBox*>(combo);
                if (!fonts)
                    return;
                value = fonts->currentFont().family().toUtf8();
            } else {
                value = combo->currentData().toString().toUtf8();
            }
            // Asked before the write, so a refused choice never reaches the filter.
            if (!accepts({{name, value}}, identifier, QStringLiteral("修改滤镜属性")))
                return;
            m_filter->set(name.constData(), value.constData());
            emit uiDestroyed(0);
        });
        widget = combo;
    } else if (isSpinKind(row.kind)) {
        if (row.type == QLatin1String("float")) {
            auto* spin = new QDoubleSpinBox(container);
            spin->setRange(row.minimum, row.maximum);
            // With a minimum of -9999 the box keeps Qt's defaults of two decimals and a step of 1;
            // other ranges get finer steps.
            if (row.minimum != -9999) {
                spin->setDecimals(3);
                spin->setSingleStep(0.005);
            }
            // Set again because the box rounds its limits to its current decimals. A minimum of
            // 0.001 became 0.00 under the default two decimals and is restored now that there are
            // three.
            spin->setRange(row.minimum, row.maximum);
            connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, spin](double value) {
                writeNumber(spin->property("identifier").toString(), value, true);
            });
            widget = spin;
        } else {
            auto* spin = new QSpinBox(container);
            // The limits are held as doubles; the conversion cuts off any fraction, so 2.7 becomes
            // 2.
            spin->setRange(int(row.minimum), int(row.maximum));
            connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, [this, spin](int value) {
                writeNumber(spin->property("identifier").toString(), value, false);
            });
            widget = spin;
        }
    } else if (row.kind == QLatin1String("checkbox")) {
        auto* box = new QCheckBox(container);
        connect(box, &QCheckBox::toggled, this, [this, box](bool checked) {
            writeNumber(box->property("identifier").toString(), checked ? 1 : 0, false);
        });
        widget = box;
    } else if (row.kind == QLatin1String("rect")) {
        auto* rect = new Widget_filter_rect(container);
        connect(rect, &Widget_filter_rect::rectDataChanged_Qrect, this, [this, rect](const QRectF& value) {
            const QString name = rect->property("identifier").toString();
            const int p = get_position();
            // An animated rectangle is written at the current frame and any other with -1. The
            // same number is then passed on with the signal.
            const int q = m_filter->is_anim(name.toUtf8().constData()) ? p : -1;
            m_qmlFilter->set(name, value, q, mlt_keyframe_type(-1));
            emit uiDestroyed(q);
        });
        widget = rect;
    } else {
        // "text" rows and every kind without a widget of its own.
        auto* edit = new QLineEdit(container);
        connect(edit, &QLineEdit::textChanged, this, [this, edit, position](const QString& text) {
            writeText(edit->property("identifier").toString(), text, position);
        });
        widget = edit;
    }
    widget->setProperty("identifier", id);
    values->addWidget(widget);
    m_widgets.insert(id, widget);
    Q_UNUSED(key);
    return widget;
}

// The text is reduced to what can be stored before it is judged, so accepts() sees exactly the
// bytes that are then set. The field itself may still show the characters that were dropped.
void Property_QT_UI::writeText(const QString& identifier, const QString& value, int position)
{
    const QByteArray name = identifier.toUtf8();
    const QByteArray text = storableText(value).toUtf8();
    if (!accepts({{name, text}}, identifier, QStringLiteral("修改滤镜属性")))
        return;
    m_filter->set(name.constData(), text.constData());
    emit uiDestroyed(position);
}

// Puts the filter's own value back into a row after a refused edit. It passes evenFocused, since
// the row just edited usually has the focus and would otherwise be skipped. An unknown identifier
// or a row without a widget does nothing.
void Property_QT_UI::showKept(const QString& identifier)
{
    for (const Row& row : std::as_const(m_rows)) {
        if (row.identifier == identifier) {
            if (QWidget* widget = m_widgets.value(identifier))
                refreshValue(row, widget, get_position(), true);
            return;
        }
    }
}

// Returns true when the values may be written. An empty reason means consent, so without a refusal
// callback or a filter everything is accepted. On refusal the caller must not write; the row has
// already been restored and the message sent.
bool Property_QT_UI::accepts(const Values& values, const QString& identifier, const QString& action)
{
    const QString reason = m_refusal && m_filter ? m_refusal(*m_filter, values) : QString();
    if (reason.isEmpty())
        return true;
    // The row shows what the filter keeps before the user is told.
    if (!identifier.isEmpty())
        showKept(identifier);
    emit editRefused(QStringLiteral("无法%1：%2").arg(action, reason));
    return false;
}

// Copies the filter's value at the position into an editor. Signals of the standard editors are
// blocked meanwhile, or showing a value would count as an edit and be written back. A text, number
// or checkbox editor with the focus is left alone unless evenFocused is set, so a refresh during
// playback does not overwrite what is being typed.
void Property_QT_UI::refreshValue(const Row& row, QWidget* widget, int position, bool evenFocused)
{
    const QByteArray key = row.identifier.toUtf8();
    const char* name = key.constData();
    const bool animated = row.animated && m_filter->is_anim(name);
    const bool focused = widget->hasFocus() && !evenFocused;

    if (row.kind == QLatin1String("mark"))
        return;
    if (row.kind == QLatin1String("text") && row.identifier == QLatin1String("argument")) {
        auto* edit = qobject_cast<QPlainTextEdit*>(widget);
        if (edit && !focused) {
            const QSignalBlocker blocker(edit);
            const QString text = QString::fromUtf8(m_filter->get(name));
            // Setting equal text would still move the cursor to the start, so it is set only when
            // it differs.
            if (edit->toPlainText() != text)
                edit->setPlainText(text);
        }
    } else if (row.kind == QLatin1String("color")) {
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            const mlt_color c = m_filter->get_color(name);
            // name() yields the form #rrggbb, so the button shows the colour without its alpha.
            const QString sheet = QStringLiteral("background-color: %1; border: 1px solid black;")
                                      .arg(QColor(c.r, c.g, c.b, c.a).name());
            // A style sheet set again re-polishes the button: not on every frame.
            if (button->styleSheet() != sheet)
                button->setStyleSheet(sheet);
        }
    } else if (row.kind == QLatin1String("combo")) {
        auto* combo = qobject_cast<QComboBox*>(widget);
        if (!combo)
            return;
        if (row.type == QLatin1String("integer")) {
            const int index = combo->findData(m_filter->get_int(name));
            // A number that matches no item leaves the selection as it is.
            if (index >= 0) {
                const QSignalBlocker blocker(combo);
                combo->setCurrentIndex(index);
            }
        } else if (row.identifier != QLatin1String("family")) {
            const int index = combo->findData(QString::fromUtf8(m_filter->get(name)).toInt());
            // An unset property reads as 0 here and could match an item numbered 0; the second
            // test keeps it from being selected.
            if (index >= 0 && m_filter->get(name)) {
                const QSignalBlocker blocker(combo);
                combo->setCurrentIndex(index);
            }
        } else if (auto* fonts = qobject_cast<QFontComboBox*>(combo)) {
            const QString family = QString::fromUtf8(m_filter->get(name));
            if (!family.isEmpty() && !focused) {
                const QSignalBlocker blocker(fonts);
                fonts->setCurrentFont(QFont(family));
            }
        }
    } else if (isSpinKind(row.kind)) {
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
            // An unset property is given the metadata default in the filter itself, not just on
            // screen, unless that default is -9999. This happens even while the box has the focus.
            if (!m_filter->get(name) && int(row.defaultNumber) != -9999)
                m_filter->set(name, row.defaultNumber);
            // An animated property reads 0 without a position.
            const double value = animated ? m_filter->anim_get_double(name, position, 0) : m_filter->get_double(name);
            if (!focused) {
                const QSignalBlocker blocker(spin);
                spin->setValue(value);
            }
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            if (!m_filter->get(name) && int(row.defaultNumber) != -9999)
                m_filter->set(name, int(row.defaultNumber));
            const int value = animated ? m_filter->anim_get_int(name, position, 0) : m_filter->get_int(name);
            if (!focused) {
                const QSignalBlocker blocker(spin);
                spin->setValue(value);
            }
        }
    } else if (row.kind == QLatin1String("checkbox")) {
        if (auto* box = qobject_cast<QCheckBox*>(widget); box && !focused) {
            const int value = animated ? m_filter->anim_get_int(name, position, 0) : m_filter->get_int(name);
            const QSignalBlocker blocker(box);
            // Only 1 counts as checked, which is also the value the toggled handler writes; a
            // stored 2 shows as unchecked.
            box->setChecked(value == 1);
        }
    } else if (row.kind == QLatin1String("rect")) {
        // The focus is usually in one of the rectangle's inner fields and not on the widget
        // itself, so its descendants are checked too. evenFocused overrides both tests.
        if (auto* rect = qobject_cast<Widget_filter_rect*>(widget);
            rect && !focused && (evenFocused || !rect->isAncestorOf(QApplication::focusWidget())))
            rect->setRectData(m_qmlFilter->getRect(row.identifier, position));
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && !focused) {
        // For an animated property get() would return the whole keyframe list, so the value at the
        // position is read instead, through textAt() to leave the keyframes intact.
        const QByteArray value = animated ? textAt(*m_filter, name, position) : QByteArray(m_filter->get(name));
        const QString text = QString::fromUtf8(value);
        if (edit->text() != text) {
            const QSignalBlocker blocker(edit);
            edit->setText(text);
        }
    }
}
