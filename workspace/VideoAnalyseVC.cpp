/*
 * Lets the user set the range, state and mask preset for a task's analysis, and runs that analysis
 * on a worker thread. A click goes through analyse, which claims the task as a job, opens the
 * progress dialog and starts the thread; the worker's signals come back to onProgress and onEnd on
 * this widget's thread. The count of open runs ties these together: the job is held from the first
 * start until the count is back at 0. Controls are filled before their change signals are
 * connected, or with signals blocked, so showing a value does not store it.
 */
#include "workspace/VideoAnalyseVC.h"

#include "settings/VantrelSettings.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "ui_VideoAnalyseVC.h"
#include "workspace/AnalysisPresets.h"

#include <QDebug>
#include <QMessageBox>
#include <QProgressDialog>

// Blocks the editor's window only: the main window's close still reaches the
// program while it is up.
std::function<void(QWidget*, const QString&, const QString&)> VideoAnalyseVC::warn =
    [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    };

VideoAnalyseVC::VideoAnalyseVC(QWidget* parent) : QWidget(parent), ui(new Ui_VideoAnalyseVC)
{
    ui->setupUi(this);
    ui->label->hide();
    connect(ui->toolButton, &QToolButton::clicked, this, &VideoAnalyseVC::analyse);
}

VideoAnalyseVC::~VideoAnalyseVC()
{
    // The worker checks the flag between frames: this ends within one frame.
    stopThread();
    // An end signal still queued for this widget is dropped with it, so onEnd can no longer give
    // the job back. It is given back here, once however many runs are open, and after the thread
    // has stopped using the task.
    if (runs > 0 && draft)
        draft->endJob();
    delete ui;
}

void VideoAnalyseVC::stopThread()
{
    if (!thread.isRunning())
        return;
    // Both pause flags are cleared before the stop, because wait() has no time limit and blocks
    // the caller until the thread has finished. Clearing them also lets the next run start
    // unpaused.
    paused = false;
    worker.paused = false;
    worker.stop();
    thread.quit();
    thread.wait();
}

int VideoAnalyseVC::duration() const
{
    return draft && draft->model ? draft->model->getDuration() : 0;
}

// Connections are added here and not replaced, so a panel takes one non-null task in its life; a
// second call would make the handlers run twice. A null task returns before anything is connected.
void VideoAnalyseVC::setDraftContentObj(DraftContentObj* task)
{
    draft = task;
    if (!task)
        return;
    if (dataRoot.isEmpty())
        dataRoot = VantrelSettings::singleton()->appDataLocation();
    connect(ui->toolButton_show_hidden_crop, &QToolButton::clicked, this,
            [this] { emit draft->show_AnalyseCropRect_sig(); });
    connect(ui->toolButton_pause, &QToolButton::clicked, this, &VideoAnalyseVC::togglePause);

    // The task is handed over before the worker changes threads. After the move, doWork_V2 runs on
    // the new thread, while progress_sig and end_sig are queued to this widget's thread, where
    // touching the controls is allowed.
    worker.draft = task;
    worker.moveToThread(&thread);
    connect(&thread, &QThread::started, &worker, &PPOCR_onnx_strategy_Worker::doWork_V2);
    connect(&worker, &PPOCR_onnx_strategy_Worker::progress_sig, this, &VideoAnalyseVC::onProgress);
    connect(&worker, &PPOCR_onnx_strategy_Worker::end_sig, this, &VideoAnalyseVC::onEnd);

    MySlider* slider = ui->setOutIn_horizontalSlider;
    // The stored range is shown before the two handlers below are connected, so it is not written
    // back through them with rounding.
    slider->setOutTime_r(task->getAnalyseOutTime_bl());
    slider->setInTime_r(task->getAnalyseInTime_bl());
    connect(slider, &MySlider::inTimeUpdate, this, [this](double r) {
        if (!draft || readOnly)
            return;
        // The slider gives a fraction of the length, cut down to a whole frame: 0.5 of 301 frames
        // is frame 150.
        const int frame = int(duration() * r);
        draft->setAnalyseInTime(frame);
        draft->seek(frame);
        setshowInOutTimeInfo_label();
    });
    connect(slider, &MySlider::outTimeUpdate, this, [this](double r) {
        if (!draft || readOnly)
            return;
        const int frame = int(duration() * r);
        draft->setAnalyseOutTime(frame);
        draft->seek(frame);
        setshowInOutTimeInfo_label();
    });
    connect(ui->toolButton_setintime, &QToolButton::clicked, this, [this] {
        if (!draft || readOnly)
            return;
        // The reverse of the slider's way: frame 75 of 300 is shown at 0.25. The cast to double
        // matters, as whole-number division would give 0.
        const int position = draft->gerPosition();
        draft->setAnalyseInTime(position);
        // A timeline without frames has no fraction to show.
        if (duration() > 0)
            ui->setOutIn_horizontalSlider->setInTime_r(double(position) / duration());
        setshowInOutTimeInfo_label();
        ui->setOutIn_horizontalSlider->update();
    });
    connect(ui->toolButton_setouttime, &QToolButton::clicked, this, [this] {
        if (!draft || readOnly)
            return;
        const int position = draft->gerPosition();
        draft->setAnalyseOutTime(position);
        if (duration() > 0)
            ui->setOutIn_horizontalSlider->setOutTime_r(double(position) / duration());
        setshowInOutTimeInfo_label();
        ui->setOutIn_horizontalSlider->update();
    });

    setshowInOutTimeInfo_label();

    ui->comboBox_analyse_State->clear();
    const std::vector<std::string> names = TaskBasis::getStateNameList();
    // The position in the name list doubles as the state's number and is kept as item data. The
    // change handler is connected after the fill, so adding items cannot alter the task's state.
    for (int i = 0; i < int(names.size()); ++i)
        ui->comboBox_analyse_State->addItem(QString::fromStdString(names[size_t(i)]), i);
    ui->comboBox_analyse_State->setCurrentIndex(task->analyseState.load());
    connect(ui->comboBox_analyse_State, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (draft && i >= 0)
            draft->setAnalyseState(ui->comboBox_analyse_State->itemData(i).toInt());
    });

    initAnalyseFullTypeloadPresets();

    // The meaning is turned round: type 0 is the checked box, 1 the unchecked one. The signal is
    // clicked, which setChecked does not send.
    ui->is_SubRecMode_checkBox->setChecked(task->analyseSubRecModeType == 0);
    connect(ui->is_SubRecMode_checkBox, &QCheckBox::clicked, this, [this](bool checked) {
        if (draft)
            draft->analyseSubRecModeType = checked ? 0 : 1;
    });
}

void VideoAnalyseVC::setshowInOutTimeInfo_label()
{
    if (!draft)
        return;
    ui->label_inouttime->setText(
        QStringLiteral("in:%1 - out:%2").arg(draft->getAnalyseInTime()).arg(draft->getAnalyseOutTime()));
}

void VideoAnalyseVC::initAnalyseFullTypeloadPresets()
{
    // Must run while presetConnection is not connected, as on the first call or after refresh has
    // cut it. Otherwise clearing and filling would reach the slot and store a preset in the task,
    // and the slot would end up connected twice.
    QComboBox* combo = ui->comboBox_analyseFullType;
    combo->clear();
    const QString storedName = draft ? AnalysisPresets::storedName(*draft) : QString();
    for (const QString& name : AnalysisPresets::list(dataRoot))
        combo->addItem(name, name.isEmpty() ? QVariant(QString()) : QVariant());
    const int index = combo->findText(storedName, Qt::MatchExactly);
    // A stored name that is no longer in the list gives -1 and falls back to the first entry; the
    // task's own preset is not changed by that.
    combo->setCurrentIndex(index >= 0 ? index : 0);
    presetConnection = connect(combo, &QComboBox::currentIndexChanged, this,
                               &VideoAnalyseVC::on_presetCombo_analyseFullType_activated);
}

void VideoAnalyseVC::on_presetCombo_analyseFullType_activated(int index)
{
    if (index < 0)
        return;
    const std::unique_ptr<Mlt::Properties> preset =
        AnalysisPresets::load(dataRoot, ui->comboBox_analyseFullType->itemText(index));
    if (!preset || !draft)
        return;
    if (const QString refusal = AnalysisPresets::store(*draft, *preset); !refusal.isEmpty()) {
        // The combo shows the preset the task keeps.
        {
            // Without the block, setting the index back would call this slot again. The inner
            // scope ends the block before the warning opens.
            const QSignalBlocker quiet(ui->comboBox_analyseFullType);
            ui->comboBox_analyseFullType->setCurrentIndex(
                std::max(0, ui->comboBox_analyseFullType->findText(AnalysisPresets::storedName(*draft), Qt::MatchExactly)));
        }
        warn(this, QStringLiteral("提示"), QStringLiteral("无法应用预设：%1").arg(refusal));
    }
}

void VideoAnalyseVC::refresh()
{
    if (!draft)
        return;
    setshowInOutTimeInfo_label();
    // Cut before the refill, which connects again at its end.
    disconnect(presetConnection);
    initAnalyseFullTypeloadPresets();
    // The worker marks the analysis done: show what the batch will find.
    const QSignalBlocker quiet(ui->comboBox_analyse_State);
    ui->comboBox_analyse_State->setCurrentIndex(draft->analyseState.load());
}

void VideoAnalyseVC::setReadOnly(bool on)
{
    // The flag backs up the disabled controls: handlers test it too, for signals that do not come
    // from a click. A run already going is not stopped.
    readOnly = on;
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->toolButton, ui->toolButton_pause, ui->toolButton_setintime, ui->toolButton_setouttime,
             ui->setOutIn_horizontalSlider, ui->comboBox_analyse_State, ui->comboBox_analyseFullType,
             ui->is_SubRecMode_checkBox})
        w->setEnabled(!on);
}

void VideoAnalyseVC::analyse()
{
    if (!draft || readOnly)
        return;
    // Without its detector the analysis would find nothing and mark the task
    // done, and the batch would then skip it.
    if (!draft->textDetector || !draft->textDetector->isReady()) {
        const QString reason = draft->textDetector ? draft->textDetector->errorText() : QString();
        warn(this, QStringLiteral("错误"),
             QStringLiteral("文字检测模型不可用，无法分析字幕位置。\n") + reason);
        return;
    }
    // Counted in before anything starts: the batch may have taken the task since the click.
    if (runs == 0 && !draft->tryBeginJob()) {
        warn(this, QStringLiteral("提示"), QStringLiteral("批量处理正在运行此任务，请稍后再试。"));
        return;
    }
    if (dialog)
        delete dialog;
    dialog = new QProgressDialog(QStringLiteral("分析中... 请等待"), QStringLiteral("关闭窗口"), 0, 100, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("分析"));
    dialog->setMinimumWidth(320);
    dialog->show();
    dialog->setValue(3);
    // The handler remembers which dialog it belongs to, so closing an older one cannot clear the
    // pointer to a newer one. Closing the dialog does not stop the analysis.
    QProgressDialog* shown = dialog;
    connect(dialog, &QProgressDialog::canceled, this, [this, shown] {
        if (dialog == shown)
            dialog = nullptr;
        shown->deleteLater();
    });
    // A worker's return does not by itself end the thread's event loop, and start() does nothing
    // on a thread still running, so the thread is stopped first.
    stopThread();
    // Counted before the start, so that the end signal of even the shortest run finds it.
    ++runs;
    thread.start(QThread::InheritPriority);
}

void VideoAnalyseVC::togglePause()
{
    if (!thread.isRunning() || readOnly)
        return;
    paused = !paused;
    worker.paused = paused;
}

void VideoAnalyseVC::onProgress(int p)
{
    ui->progressBar->setValue(p);
    // The user may have closed the dialog while the run goes on; the bar in the panel still
    // follows it.
    if (dialog)
        dialog->setValue(p);
}

void VideoAnalyseVC::onEnd()
{
    // An end signal can be handled after a restart. Then runs goes 1, 2, and the first end brings
    // it to 1, which keeps the job and the new dialog; the second brings it to 0 and releases
    // both.
    if (runs > 0 && --runs == 0) {
        if (draft)
            draft->endJob();
        // A run that was stopped or ran short never reaches 100.
        if (dialog) {
            dialog->deleteLater();
            dialog = nullptr;
        }
    }
    refresh();
    emit analysisEnded();
}

void VideoAnalyseVC::showEvent(QShowEvent* event)
{
    qDebug() << "Window shown";
    QWidget::showEvent(event);
    if (!draft)
        return;
    emit draft->show_AnalyseCropRect_sig();
    refresh();
}

void VideoAnalyseVC::hideEvent(QHideEvent* event)
{
    qDebug() << "Window hidden";
    QWidget::hideEvent(event);
    if (draft)
        emit draft->hidden_AnalyseCropRect_sig();
}
