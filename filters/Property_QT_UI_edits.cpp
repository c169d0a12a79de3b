// The property editor's handlers: every change in the form written into the
// filter, as a linear keyframe at the current position where the property is
// animated and as a plain value otherwise.

#include "filters/KeyframeEdits.h"
#include "filters/Property_QT_UI.h"
#include "filters/QmlFilter.h"
#include "filters/ServicePresetWidget.h"
#include "filters/Widget_filter_animation.h"
#include "filters/catalogue/FilterConfig.h"

#include <QColorDialog>
#include <QDebug>
#include <QPushButton>
#include <memory>
#include <mlt++/Mlt.h>

// Asks the callback afresh on each call and keeps its whole answer in m_positionTime, so seekKey
// can read `start` from it right afterwards. Without a callback or a filter m_positionTime keeps
// its earlier answer.
int Property_QT_UI::get_position()
{
    if (!m_callbackPosition || !m_filter)
        return 0;
    m_positionTime = m_callbackPosition(FilterConfig::getFilterUuid(*m_filter),
                                        FilterConfig::getFilterUuidRootClip(*m_filter), m_filter);
    return m_positionTime.position;
}

// Writes twice through one lambda: first into a scratch copy, to learn the exact text the property
// would end up with, then into the filter once accepts() has agreed. When isDouble is false the
// fraction is cut off, so 2.9 is stored as 2.
void Property_QT_UI::writeNumber(const QString& name, double value, bool isDouble)
{
    const QByteArray key = name.toUtf8();
    const int p = get_position();
    const auto write = [&](Mlt::Properties& properties, bool animated) {
        if (animated) {
            if (isDouble)
                properties.anim_set(key.constData(), value, p, 0, mlt_keyframe_linear);
            else
                properties.anim_set(key.constData(), int(value), p, 0, mlt_keyframe_linear);
        } else if (isDouble) {
            properties.set(key.constData(), value);
        } else {
            properties.set(key.constData(), int(value));
        }
    };
    // Read from the filter before either write, because both writes have to take the same branch;
    // the copy only receives its value through a plain set.
    const bool animated = m_filter->is_anim(key.constData());
    // The value as the filter would hold it, written first on a copy of it
    // (a text filter's size and outline decide what drawing it takes).
    Mlt::Properties written;
    // The text of an animated property carries all its keyframes, so the copy starts out with them
    // and the anim_set adds or replaces just the one at p.
    written.set(key.constData(), m_filter->get(key.constData()));
    write(written, animated);
    if (!accepts({{key, QByteArray(written.get(key.constData()))}}, name, QStringLiteral("修改滤镜属性")))
        return;
    write(*m_filter, animated);
    qDebug() << " 修改值" << name << value;
    emit uiDestroyed(p);
}

// Replaces the whole property with the default text, so any keyframes go with it. An identifier
// without a row, or a row without default text, changes nothing and emits nothing.
void Property_QT_UI::resetToDefault(const QString& identifier)
{
    for (const Row& row : std::as_const(m_rows)) {
        if (row.identifier != identifier)
            continue;
        if (row.defaultText.isEmpty())
            return;
        const QByteArray name = identifier.toUtf8();
        const QByteArray value = row.defaultText.toUtf8();
        if (!accepts({{name, value}}, identifier, QStringLiteral("恢复默认值")))
            return;
        m_filter->set(name.constData(), value.constData());
        emit uiDestroyed(0);
        return;
    }
}

// Returns while the dialog is still open. The filter is written only from the colorSelected
// handler, so cancelling leaves it alone. `createdAt` goes out unchanged with uiDestroyed; the
// position is not asked again when the colour arrives.
void Property_QT_UI::chooseColour(QWidget* button, const QString& name, int createdAt)
{
    const mlt_color c = m_filter->get_color(name.toUtf8().constData());
    // A window of the button: freed when closed, and with the button when the
    // form goes first.
    auto* dialog = new QColorDialog(QColor(c.r, c.g, c.b, c.a), button);
    dialog->setOption(QColorDialog::ShowAlphaChannel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The captured button is the dialog's parent and so outlives it; `this` as the context ends
    // the connection when the editor goes first.
    connect(dialog, &QColorDialog::colorSelected, this, [this, button, name, createdAt](const QColor& colour) {
        const mlt_color value{uint8_t(colour.red()), uint8_t(colour.green()), uint8_t(colour.blue()),
                              uint8_t(colour.alpha())};
        const QByteArray key = name.toUtf8();
        Mlt::Properties written;
        // Properties turns the colour into text here, so accepts() weighs a string and not a
        // struct.
        written.set(key.constData(), value);
        if (!accepts({{key, QByteArray(written.get(key.constData()))}}, name, QStringLiteral("修改滤镜属性")))
            return;
        // Done after the acceptance, so a refused colour never shows on the button. QColor::name()
        // gives #rrggbb without alpha: the button shows an opaque colour while the filter gets the
        // alpha too.
        button->setStyleSheet(
            QStringLiteral("background-color: %1; border: 1px solid black;").arg(colour.name()));
        m_filter->set(key.constData(), value);
        qDebug() << "颜色修改" << name;
        emit uiDestroyed(createdAt);
    });
    dialog->open();
}

// Joins one keyframe strip to the handlers. The strip's signals do not carry the property's type,
// so it is captured by value; the position they send is ignored, since the handlers ask
// get_position() themselves.
void Property_QT_UI::connectStrip(Widget_filter_animation* strip, const QString& type)
{
    // Keyframes pasted are weighed as typed values are.
    strip->refusal = [this](const QByteArray& name, const QByteArray& value) {
        return m_refusal && m_filter ? m_refusal(*m_filter, {{name, value}}) : QString();
    };
    connect(strip, &Widget_filter_animation::pasteRefused, this,
            [this](const QString& reason) { emit editRefused(QStringLiteral("无法粘贴关键帧：%1").arg(reason)); });
    connect(strip, &Widget_filter_animation::addkey, this, [this, type](const QString& name, int) { addKey(name, type); });
    connect(strip, &Widget_filter_animation::delKeySig, this,
            [this, type](const QString& name, int, int mode) { deleteKeys(name, type, mode); });
    connect(strip, &Widget_filter_animation::delAllKeySig, this,
            [this, type](const QString& name, int, int mode) { deleteAllKeys(name, type, mode); });
    connect(strip, &Widget_filter_animation::seek_previousAndNext_key, this,
            [this, type](const QString& name, int, int direction) { seekKey(name, type, direction); });
}

// Turns the value the property has at the current position into a keyframe at that position. A
// plain property has no value per frame, so it is read with the plain getter: a stored 40 becomes
// a keyframe of 40 at p.
void Property_QT_UI::addKey(const QString& name, const QString& type)
{
    const int p = get_position();
    const QByteArray key = name.toUtf8();
    const char* k = key.constData();
    // The value shown at p: an animated property reads 0 without a position,
    // which would throw the region to the frame's edge.
    const bool animated = m_filter->is_anim(k);
    if (type == QLatin1String("integer")) {
        m_filter->anim_set(k, animated ? m_filter->anim_get_int(k, p, 0) : m_filter->get_int(k), p, 0,
                           mlt_keyframe_linear);
    } else if (type == QLatin1String("float")) {
        m_filter->anim_set(k, animated ? m_filter->anim_get_double(k, p, 0) : m_filter->get_double(k), p, 0,
                           mlt_keyframe_linear);
    } else if (type == QLatin1String("rect")) {
        bool ok = true;
        const QRectF r = m_qmlFilter->getRect(name, p, &ok);
        // getRect answers an empty rectangle in this case; writing it would collapse the region,
        // so no keyframe is added and no signal goes out.
        if (!ok) {
            qWarning() << "关键帧: the rectangle cannot be read without a profile size" << name;
            return;
        }
        m_qmlFilter->set(name, r, p, mlt_keyframe_type(-1));
    } else {
        // Types without a branch above are carried over as text.
        const QByteArray text = textAt(*m_filter, k, p);
        m_filter->anim_set(k, text.constData(), p, 0);
    }
    emit uiDestroyed(0);
}

// Works on the animation taken from the filter, so no set follows the removal. A property without
// an animation returns before the signal.
void Property_QT_UI::deleteKeys(const QString& name, const QString& type, int mode)
{
    const int p = get_position();
    const QByteArray key = name.toUtf8();
    Mlt::Animation animation = animationOf(*m_filter, key.constData(), type);
    if (!animation.is_valid())
        return;
    removeKeyframes(animation, p, mode);
    emit uiDestroyed(0);
}

// Mode 0 clears the keyframes; mode 1 drops them too but keeps the value at the current position
// as a plain one. With linear float keys of 0 at frame 0 and 10 at frame 10, mode 1 at frame 5
// leaves a plain 5.
void Property_QT_UI::deleteAllKeys(const QString& name, const QString& type, int mode)
{
    const int p = get_position();
    const QByteArray key = name.toUtf8();
    const char* k = key.constData();
    if (mode == 0) {
        Mlt::Animation animation = animationOf(*m_filter, k, type);
        clearKeyframes(animation);
    } else if (mode == 1) {
        if (type == QLatin1String("integer")) {
            // Read before the set, here and in the branches below: the set replaces the animation,
            // and afterwards there is nothing left to interpolate.
            const int value = m_filter->anim_get_int(k, p, 0);
            m_filter->set(k, value);
        } else if (type == QLatin1String("float")) {
            const double value = m_filter->anim_get_double(k, p, 0);
            m_filter->set(k, value);
        } else if (type == QLatin1String("rect")) {
            const mlt_rect value = m_filter->anim_get_rect(k, p, 0);
            m_filter->set(k, value);
        } else {
            const QByteArray value = textAt(*m_filter, k, p);
            m_filter->set(k, value.constData());
        }
    }
    emit uiDestroyed(0);
}

void Property_QT_UI::seekKey(const QString& name, const QString& type, int direction)
{
    // Also refreshes m_positionTime, whose `start` is added to the target below: a keyframe at 30
    // with a start of 100 is sought at 130.
    const int p = get_position();
    const QByteArray key = name.toUtf8();
    Mlt::Animation animation = animationOf(*m_filter, key.constData(), type);
    // Nothing happens without a keyframe in that direction.
    if (const std::optional<int> target = keyframeSeekTarget(animation, p, direction))
        emit seek_previousAndNext_key(*target + m_positionTime.start);
}

// Takes ownership of the set, which arrives as void* through a signal and is freed on every way
// out.
void Property_QT_UI::applyPreset(void* preset)
{
    std::unique_ptr<Mlt::Properties> set(static_cast<Mlt::Properties*>(preset));
    if (!set || !m_filter)
        return;
    // What pass_list writes: the preset's value of each parameter it holds.
    Values values;
    for (const QString& parameter : std::as_const(m_parameterNames)) {
        const QByteArray name = parameter.toLatin1();
        if (const char* value = set->get(name.constData()))
            values.append({name, QByteArray(value)});
    }
    // The values are weighed together, so a preset is applied whole or not at all. It belongs to
    // no single row, hence the empty identifier.
    if (!accepts(values, QString(), QStringLiteral("应用预设")))
        return;
    m_filter->pass_list(*set, m_parameterNames.join(QLatin1Char('\t')).toLatin1().constData());
    emit uiDestroyed(0);
    // Binds the same filter again so that the form shows the preset's values at the current
    // position.
    init(m_filter, get_position(), true);
}

// Works only as a slot: sender() has to be the preset row whose button was pressed, and a direct
// call returns without doing anything.
void Property_QT_UI::savePresetClicked()
{
    auto* presets = sender() ? qobject_cast<ServicePresetWidget*>(sender()) : nullptr;
    if (!presets || !m_filter)
        return;
    Mlt::Properties set;
    // The reverse of applyPreset: the same names, copied from the filter into a local set that
    // savePreset only reads.
    set.pass_list(*m_filter, m_parameterNames.join(QLatin1Char('\t')).toLatin1().constData());
    presets->savePreset(set);
    emit uiDestroyed(0);
    init(m_filter, get_position(), true);
}
