#include "workspace/SmartRemovalMain.h"

#include "document/DraftContentObj.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/VideoTimeVC.h"
#include "ui_SmartRemovalMain.h"
#include "workspace/VideoAnalyseVC.h"
#include "workspace/VideoAttributeVC.h"
#include "workspace/VideoDisplay.h"
#include "workspace/VideoPlayToolBar.h"

#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>

SmartRemovalMain::SmartRemovalMain(QWidget* parent) : QWidget(parent), ui(new Ui_SmartRemovalMain)
{
    ui->setupUi(this);
    ui->label->hide();
    ui->label_2->hide();
    ui->label_3->hide();
    ui->label_4->hide();

    attributes = new VideoAttributeVC(this);
    // The property forms need about this much to show their numbers whole
    // ("0.000" beside its label, reset and keyframe buttons); a small window
    // takes the room from the preview, which scales.
    attributes->setMinimumWidth(attributes->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 42);
    ui->verticalLayout_2->addWidget(attributes);
    ui->verticalLayout_2->update();

    busyNote = new QLabel(QStringLiteral("批量处理正在运行此任务：播放、分析和编辑暂不可用，任务完成后自动恢复。"), this);
    busyNote->setStyleSheet(QStringLiteral("QLabel { background-color: #fff4d6; color: #6b4e00; padding: 4px; }"));
    busyNote->setWordWrap(true);
    busyNote->hide();
    ui->verticalLayout->addWidget(busyNote);
    display = new VideoDisplay(this);
    ui->verticalLayout->addWidget(display);
    bar = new VideoPlayToolBar(this);
    ui->verticalLayout->addWidget(bar);
    ui->verticalLayout->update();

    timeline = new VideoTimeVC(this);
    ui->verticalLayout_3->addWidget(timeline);
    ui->verticalLayout_3->update();

    // The preview shows the clicked region before the panel lists its filters.
    connect(timeline, &VideoTimeVC::clicked_FilterClit_sig, display, &VideoDisplay::fromTimeLine_loadFilter_clip);
    connect(timeline, &VideoTimeVC::clicked_FilterClit_sig, attributes, &VideoAttributeVC::setModelfromFilter_clip);
    // An analysis takes away the regions an earlier one made: their segments go.
    connect(attributes->analyseTab(), &VideoAnalyseVC::analysisEnded, timeline, &VideoTimeVC::refresh);

    connect(bar, &VideoPlayToolBar::stepped, this, [this] { askForFrame(0); });
    // The state of a task is polled: the batch's thread writes it.
    batchWatch.setInterval(250);
    connect(&batchWatch, &QTimer::timeout, this, &SmartRemovalMain::followBatch);
}

SmartRemovalMain::~SmartRemovalMain()
{
    // The analysis tab joins its thread first; then nobody shows frames here.
    delete attributes;
    attributes = nullptr;
    if (draft) {
        draft->previewEnabled = false;
        draft->releasePreview();
    }
    delete display;
    delete timeline;
    delete bar;
    delete ui;
}

int SmartRemovalMain::loadOBJ(TaskBasis* task)
{
    if (draft)
        return -1;
    auto* document = dynamic_cast<DraftContentObj*>(task);
    if (!document)
        return -1;
    document->XmlToObj();
    draft = document;
    setWindowTitle(QString::fromStdString(draft->getName()));
    timeline->setDraftContentObj(draft);
    attributes->setDraftContentObj(draft);
    bar->setDraftContentObj(draft);
    display->setDraftContentObj(draft);
    qDebug() << "编辑页面对象加载完成。。。" << QString::fromStdString(draft->getName());
    followBatch();
    batchWatch.start();
    startPreview();
    draft->seek(0);
    askForFrame(0);
    return 0;
}

void SmartRemovalMain::startPreview()
{
    // A task has no preview consumer until an editor shows it.
    draft->showPreview();
    draft->previewEnabled = true;
}

void SmartRemovalMain::askForFrame(int attempt)
{
    // A frame asked for while the consumer starts (opening the audio device,
    // or on a loaded machine) can be lost: ask again until one is shown.
    const long before = display->shownFrames();
    QTimer::singleShot(300, this, [this, before, attempt] {
        if (!draft || !isVisible() || display->shownFrames() != before || attempt >= 20)
            return;
        if (draft->get_speed() == 0.0)
            draft->seek(draft->gerPosition());
        askForFrame(attempt + 1);
    });
}

void SmartRemovalMain::followBatch()
{
    if (!draft)
        return;
    const bool running = draft->getState() == 2;
    if (running == readOnly)
        return;
    readOnly = running;
    if (running)
        draft->pause();
    busyNote->setVisible(running);
    bar->setReadOnly(running);
    attributes->analyseTab()->setReadOnly(running);
    // The batch renders the task's own timeline and regions: no edits meanwhile.
    timeline->setEnabled(!running);
    display->setReadOnly(running);
}

void SmartRemovalMain::keyPressEvent(QKeyEvent* event)
{
    qDebug() << "888" << event->key();
    bar->keyPressEvent(event);
    QWidget::keyPressEvent(event);
}

void SmartRemovalMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (draft) {
        batchWatch.start();
        followBatch();
        startPreview();
        draft->showFrame();
        askForFrame(0);
    }
}

void SmartRemovalMain::closeEvent(QCloseEvent* event)
{
    qDebug() << "Window is closing, performing cleanup tasks...";
    // A hidden window neither plays nor shows frames.
    if (draft && !readOnly) {
        draft->pause();
        // A hidden window keeps no consumer rendering or holding the sound device.
        draft->releasePreview();
    }
    batchWatch.stop();
    QWidget::closeEvent(event);
}
