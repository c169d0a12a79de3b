/*
 * Drives the bound task from buttons, keys and a time box, and shows its position and length.
 * Clicks, keys and typed times ask target() for the task at the moment they act, so read-only mode
 * stops them in one place. Shown frames travel the other way, from the task into the box. Frame
 * steps and seeks also emit stepped(); play, rewind and fast forward do not.
 */
#include "workspace/VideoPlayToolBar.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "ui_VideoPlayToolBar.h"
#include "workspace/TimeSpinBox.h"

#include <QDebug>
#include <QFontMetrics>
#include <QKeyEvent>

VideoPlayToolBar::VideoPlayToolBar(QWidget* parent) : QWidget(parent), ui(new Ui_VideoPlayToolBar)
{
    ui->setupUi(this);
    ui->m_positionSpinner->setToolTip(tr("Current position"));
    ui->m_positionSpinner->setEnabled(false);
    // With tracking off, valueChanged waits until the typing is finished, so a half-typed time
    // does not seek.
    ui->m_positionSpinner->setKeyboardTracking(false);

    ui->m_durationLabel->setToolTip(tr("Total Duration"));
    const QString blank = QStringLiteral(" / 00:00:00:00");
    ui->m_durationLabel->setText(blank);
    // The width is fixed from the placeholder text, so the buttons do not shift when the duration
    // changes.
    ui->m_durationLabel->setFixedWidth(QFontMetrics(ui->m_durationLabel->font()).boundingRect(blank).width() + 2);
    ui->m_durationLabel->setFixedHeight(ui->m_positionSpinner->sizeHint().height());

    connect(ui->toolButton_PlayPauses, &QToolButton::clicked, this, [this] { playPauses(); });
    connect(ui->toolButton_playForward, &QToolButton::clicked, this, [this] {
        if (DraftContentObj* task = target())
            task->fastForward(true);
    });
    connect(ui->toolButton_palyBackwards, &QToolButton::clicked, this, [this] {
        if (DraftContentObj* task = target())
            task->rewind(true);
    });
    connect(ui->toolButton_nextframe, &QToolButton::clicked, this, [this] {
        if (DraftContentObj* task = target()) {
            task->NextFrame();
            emit stepped();
        }
    });
    connect(ui->toolButton_previousframe, &QToolButton::clicked, this, [this] {
        if (DraftContentObj* task = target()) {
            task->previousFrame();
            emit stepped();
        }
    });
}

VideoPlayToolBar::~VideoPlayToolBar()
{
    // Frees only the structure of pointers; the widgets are children of this bar and go with it.
    delete ui;
}

TimeSpinBox* VideoPlayToolBar::positionSpinner() const
{
    return ui->m_positionSpinner;
}

QLabel* VideoPlayToolBar::durationLabel() const
{
    return ui->m_durationLabel;
}

DraftContentObj* VideoPlayToolBar::target() const
{
    return readOnly ? nullptr : draft;
}

void VideoPlayToolBar::setDraftContentObj(DraftContentObj* task)
{
    draft = task;
    if (!task)
        return;
    updateDuration();
    // Edits change the timeline's length.
    if (task->model)
        connect(task->model.get(), &MultitrackModel::durationChanged, this, &VideoPlayToolBar::updateDuration);
    ui->m_positionSpinner->setDraftContentObj(task);
    // Done before valueChanged is connected below, so on a first bind this reset does not seek the
    // task.
    ui->m_positionSpinner->setValue(0);
    ui->m_positionSpinner->setEnabled(!readOnly);
    // A shown frame moves the box without seeking, but never under the
    // user's keys: the time being typed stays as typed until it is taken.
    connect(task, &DraftContentObj::frameDisplayed, this, [this](int pos) { ui->m_positionSpinner->showFrame(pos); });
    // The task is the context object, so the connection ends when the task is destroyed.
    connect(ui->m_positionSpinner, qOverload<int>(&QSpinBox::valueChanged), task, [this](int value) {
        if (DraftContentObj* t = target()) {
            t->seek(value);
            emit stepped();
        }
    });
    // The box kept its value while the frames went on: the typed time is
    // where the user wants the playhead, even if the box held it already.
    connect(ui->m_positionSpinner, &TimeSpinBox::typedValueKept, task, [this](int value) {
        DraftContentObj* t = target();
        // If the box holds 100 while the playhead has moved to 140, entering 100 again changes no
        // value, and this seeks back to 100. With the playhead already at 100 nothing happens.
        if (t && t->playhead() != value) {
            t->seek(value);
            emit stepped();
        }
    });
}

void VideoPlayToolBar::updateDuration()
{
    if (!draft || !draft->model || !draft->model->tractor())
        return;
    // The text belongs to MLT and is not freed here; the label takes a copy.
    char* text = draft->model->tractor()->get_length_time(mlt_time_smpte_df);
    ui->m_durationLabel->setText(QStringLiteral(" / ") + QString::fromLatin1(text ? text : ""));
}

void VideoPlayToolBar::setReadOnly(bool on)
{
    readOnly = on;
    for (QWidget* w : {static_cast<QWidget*>(ui->toolButton_palyBackwards), static_cast<QWidget*>(ui->toolButton_previousframe),
                       static_cast<QWidget*>(ui->toolButton_PlayPauses), static_cast<QWidget*>(ui->toolButton_nextframe),
                       static_cast<QWidget*>(ui->toolButton_playForward)})
        w->setEnabled(!on);
    // Without a task the box stays disabled even when read-only mode is lifted.
    ui->m_positionSpinner->setEnabled(draft && !on);
}

void VideoPlayToolBar::playPauses()
{
    DraftContentObj* task = target();
    if (!task)
        return;
    // Only normal speed counts as playing. While the task runs at 2.0, for example, the first
    // press brings it to 1.0 and the second pauses it, or stops it if it cannot seek.
    if (task->get_speed() == 1.0) {
        if (task->isSeekable())
            task->pause();
        else
            task->stop();
    } else {
        task->play(1.0);
    }
}

// The keys handled here are consumed even when target() is null, since a key event arrives
// accepted. Other keys go to QWidget, which ignores them so that the parent widget can have them.
void VideoPlayToolBar::keyPressEvent(QKeyEvent* event)
{
    qDebug() << "jjj" << event->key();
    DraftContentObj* task = target();
    switch (event->key()) {
    case Qt::Key_Space:
        playPauses();
        break;
    case Qt::Key_J:
        if (task)
            task->rewind(true);
        break;
    case Qt::Key_L:
        if (task)
            task->fastForward(true);
        break;
    case Qt::Key_Left:
        if (task) {
            task->previousFrame();
            emit stepped();
        }
        break;
    case Qt::Key_Right:
        if (task) {
            task->NextFrame();
            emit stepped();
        }
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}
