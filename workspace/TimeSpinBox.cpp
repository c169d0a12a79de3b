#include "workspace/TimeSpinBox.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <climits>
#include <functional>

namespace {
// Runs `use` on the task's timeline, or on a blank producer of the task's
// profile when it has none, so that the profile's frame rate applies.
template <typename T>
T withTimeBase(DraftContentObj* task, T fallback, const std::function<T(Mlt::Producer&)>& use)
{
    if (!task)
        return fallback;
    if (task->model && task->model->tractor() && task->model->tractor()->is_valid())
        return use(*task->model->tractor());
    Mlt::Producer blank(task->profile, "color", "");
    if (!blank.is_valid())
        return fallback;
    return use(blank);
}
} // namespace

TimeSpinBox::TimeSpinBox(QWidget* parent) : QSpinBox(parent)
{
    setLineEdit(new TimeSpinBoxLineEdit(this));
    setRange(0, INT_MAX);
    setAlignment(Qt::AlignRight);
    validator = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^\\s*(\\d*:){0,2}(\\d*[.;:])?\\d*\\s*$")), this);
    setValue(0);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(QApplication::font().pointSize());
    setFont(font);
    setFixedWidth(QFontMetrics(font).boundingRect(QStringLiteral("_HHH:MM:SS;FFF_")).width());
    // Only the user's keys send textEdited; taking the text (Return, leaving
    // the field, a step of the arrows) ends the typing.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { typing = true; });
    connect(this, qOverload<int>(&QSpinBox::valueChanged), this, [this] { typing = false; });
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        if (!typing)
            return;
        typing = false;
        emit typedValueKept(value());
    });
}

void TimeSpinBox::showFrame(int frame)
{
    if (typing)
        return;
    QLineEdit* edit = lineEdit();
    const bool whole = edit->hasSelectedText() && edit->selectedText() == edit->text();
    const QSignalBlocker quiet(this);
    setValue(frame);
    if (whole)
        edit->selectAll();
}

void TimeSpinBox::setDraftContentObj(DraftContentObj* task)
{
    draft = task;
}

QValidator::State TimeSpinBox::validate(QString& input, int& pos) const
{
    return validator->validate(input, pos);
}

QString TimeSpinBox::textFromValue(int value) const
{
    return withTimeBase<QString>(draft, QString(), [value](Mlt::Producer& base) {
        char* text = base.frames_to_time(value, mlt_time_smpte_df);
        return QString::fromLatin1(text ? text : "");
    });
}

int TimeSpinBox::valueFromText(const QString& text) const
{
    const QByteArray latin = text.trimmed().toLatin1();
    return withTimeBase<int>(draft, 0, [&latin](Mlt::Producer& base) {
        const int parsed = base.time_to_frames(latin.constData());
        // MLT's drop-frame codes at 29.97 and 59.94 fps do not all convert
        // back to their own frame: take the nearby frame that shows this text.
        for (int d : {0, -1, 1, -2, 2, -3, 3}) {
            const int candidate = parsed + d;
            if (candidate < 0)
                continue;
            const char* shown = base.frames_to_time(candidate, mlt_time_smpte_df);
            if (shown && latin == shown)
                return candidate;
        }
        return std::max(0, parsed);
    });
}

void TimeSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        event->ignore();
        return;
    }
    QSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit accepted();
    }
}

TimeSpinBoxLineEdit::TimeSpinBoxLineEdit(QWidget* parent) : QLineEdit(parent) {}

void TimeSpinBoxLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    selectAll();
    selectOnMousePress = true;
}

void TimeSpinBoxLineEdit::focusOutEvent(QFocusEvent* event)
{
    // A context menu takes the focus for a moment: keep the selection for its actions.
    if (event->reason() == Qt::OtherFocusReason)
        return;
    QLineEdit::focusOutEvent(event);
}

void TimeSpinBoxLineEdit::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    if (selectOnMousePress) {
        selectAll();
        selectOnMousePress = false;
    }
}
