/*
 * Runs the remix page: it offers the material libraries and five options, remembers both choices
 * in the settings, and builds one remix at a time through a RemixJob. The constructor loads
 * libraries and options, then fills the widgets; later clicks go to the settings and to m_remixer,
 * which is handed to the job at each start. A progress dialog lives for the length of a build and
 * can stop it. When the job reports the end, the page closes the dialog and either passes the task
 * on by signal or tells the user why there is none.
 */
#include "remix/VideorRemixingVCmain.h"

#include "document/DraftContentObj.h"
#include "remix/MaterialLibraryStore.h"
#include "remix/RemixDialogs.h"
#include "remix/RemixJob.h"
#include "remix/VideorRemixing_EL_VC.h"
#include "settings/SettingsFile.h"
#include "settings/Settings_info.h"
#include "ui_VideorRemixingVCmain.h"

#include <QCheckBox>
#include <QDebug>
#include <QFileInfo>
#include <QProgressDialog>

namespace {
// The order is shared with optionFields() and with `boxes` in the constructor: index i must mean
// the same option in all three, or a box would save under another option's key.
const char* const kOptionKeys[5] = {"VideorRemixing/is_add_PNG_TT", "VideorRemixing/is_add_PNG_FILL",
                                    "VideorRemixing/is_add_BJ_MP3", "VideorRemixing/is_add_Filter_affine_xy",
                                    "VideorRemixing/is_add_mirror"};
const QString kSelectedKey = QStringLiteral("comboBox_scb_selectedUuid");

// The five options in table order.
bool* optionFields(VideorRemixingOBJ_Parameters& p, int i)
{
    // `i` must be 0 to 4, as nothing checks it. The pointer leads into `p` and is good only while
    // `p` lives.
    bool* fields[5] = {&p.is_add_PNG_TT, &p.is_add_PNG_FILL, &p.is_add_BJ_MP3, &p.is_add_Filter_affine_xy,
                       &p.is_add_mirror};
    return fields[i];
}

SettingsFile store()
{
    return SettingsFile();
}
} // namespace

VideorRemixingVCmain::VideorRemixingVCmain(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_VideorRemixingVCmain)
{
    ui->setupUi(this);
    // The root whose sub-groups are the libraries. The page owns it and lends it to the editor.
    m_producerGroup = new ProducerGroup("root", "素材库预设");
    ProducerGroup builtin = MaterialLibraryStore::builtinLibrary();
    m_producerGroup->addSubGroup(builtin);
    // m_keptAside is filled when the saved libraries could not be read; openLibraryEditor() then
    // tells the user.
    for (ProducerGroup& library : MaterialLibraryStore::userLibraries(&m_keptAside))
        m_producerGroup->addSubGroup(library);

    connect(ui->toolButton_to_elvc, &QToolButton::clicked, this, &VideorRemixingVCmain::openLibraryEditor);
    // Only the user's choice is kept: filling the combo (each start, the
    // built-in library with a new uuid) writes nothing.
    connect(ui->comboBox_scb, &QComboBox::activated, this, &VideorRemixingVCmain::onLibrarySelected);
    connect(ui->pushButton_build, &QPushButton::clicked, this, &VideorRemixingVCmain::onBuildClicked);

    m_parameters = loadParametersFromSettings();
    m_remixer.m_parameters = m_parameters;
    QCheckBox* boxes[5] = {ui->checkBox_PNG_TT, ui->checkBox_PNG_FILL, ui->checkBox_BJ_MP3,
                           ui->checkBox_Filter_affine_xy, ui->checkBox_add_mirror};
    for (int i = 0; i < 5; ++i) {
        QCheckBox* box = boxes[i];
        box->setChecked(*optionFields(m_parameters, i));
        // Only clicks write the settings, never the restoring above.
        connect(box, &QCheckBox::clicked, this, [this, box, i] {
            *optionFields(m_parameters, i) = box->isChecked();
            saveParametersToSettings(m_parameters);
        });
    }
    // Last, as it lists the libraries added to the root above.
    initComboBox_scb();
}

VideorRemixingVCmain::~VideorRemixingVCmain()
{
    // The job's thread ends before the page's members go.
    delete m_job;
    // Frees only the struct of pointers; the widgets are children of the page and go with it.
    delete ui;
    delete m_producerGroup;
}

VideorRemixingOBJ_Parameters VideorRemixingVCmain::loadParametersFromSettings()
{
    SettingsFile settings = store();
    VideorRemixingOBJ_Parameters parameters;
    // A key not yet in the settings counts as off.
    for (int i = 0; i < 5; ++i)
        *optionFields(parameters, i) = settings.value(QLatin1String(kOptionKeys[i]), false).toBool();
    return parameters;
}

void VideorRemixingVCmain::saveParametersToSettings(const VideorRemixingOBJ_Parameters& parameters)
{
    SettingsFile settings = store();
    // A copy, because optionFields() needs an object it may hand out writable pointers to.
    VideorRemixingOBJ_Parameters values = parameters;
    // Each change of the settings file writes it whole: only the options
    // that changed are written.
    for (int i = 0; i < 5; ++i) {
        const QString key = QLatin1String(kOptionKeys[i]);
        const bool value = *optionFields(values, i);
        // A missing key is written even when its value is the default: the first click on an empty
        // settings file stores all five, a later one only the option that changed.
        if (!settings.contains(key) || settings.value(key).toBool() != value)
            settings.setValue(key, value);
    }
    // Keeps the builder in step with the boxes. A running job has its own copy, so a change counts
    // from the next build.
    m_remixer.m_parameters = parameters;
}

void VideorRemixingVCmain::initComboBox_scb()
{
    ui->comboBox_scb->clear();
    if (!m_producerGroup) {
        qWarning() << "m_producerGroup is null. Cannot initialize comboBox.";
        return;
    }
    // When no library has this uuid, the combo stays on its first entry, the built-in library,
    // which the constructor adds first.
    const QString remembered = store().value(kSelectedKey, QString()).toString();
    for (const ProducerGroup& library : m_producerGroup->subGroups) {
        const QString uuid = QString::fromStdString(library.uuid);
        // The uuid travels as item data; onLibrarySelected() and selectedLibrary() read it back
        // from there, so equal names do no harm.
        ui->comboBox_scb->addItem(QString::fromStdString(library.showName), uuid);
        if (uuid == remembered)
            ui->comboBox_scb->setCurrentIndex(ui->comboBox_scb->count() - 1);
    }
}

void VideorRemixingVCmain::onLibrarySelected(int index)
{
    if (index < 0)
        return;
    const QString uuid = ui->comboBox_scb->currentData().toString();
    store().setValue(kSelectedKey, uuid);
    qDebug() << "Selected UUID saved:" << uuid;
}

void VideorRemixingVCmain::openLibraryEditor()
{
    // Said before the editor opens, since closing the editor saves new libraries. Clearing the
    // name makes the warning appear once.
    if (!m_keptAside.isEmpty()) {
        RemixDialogs::instance().message(
            this, QMessageBox::Warning, QStringLiteral("素材库"),
            QStringLiteral("保存的素材库设置无法读取，原内容已另存为设置项“%1”。关闭素材库设置后将保存新的素材库。")
                .arg(m_keptAside));
        m_keptAside.clear();
    }
    VideorRemixing_EL_VC editor(nullptr);
    // The editor works on the page's own group, not on a copy, so its edits are in force as soon
    // as exec() returns.
    editor.m_producerGroup = m_producerGroup;
    editor.updateTreeWidget(*m_producerGroup);
    editor.exec();
    // Libraries may have been added, renamed or removed; the refill selects the remembered one
    // again.
    initComboBox_scb();
}

ProducerGroup* VideorRemixingVCmain::selectedLibrary()
{
    // The result points into m_producerGroup, so use it at once and do not keep it across an edit.
    // Null means no library, and the option stages then add nothing.
    const QString uuid = ui->comboBox_scb->currentData().toString();
    return uuid.isEmpty() || !m_producerGroup ? nullptr : m_producerGroup->findSubGroup(uuid.toStdString());
}

QProgressDialog* VideorRemixingVCmain::progressDialog() const
{
    return m_progress;
}

bool VideorRemixingVCmain::isBuilding() const
{
    // There is no job before the first build.
    return m_job && m_job->isRunning();
}

void VideorRemixingVCmain::onBuildClicked()
{
    const QString path = RemixDialogs::instance().openFileName(
        this, QStringLiteral("选择要去重的视频"), RemixDialogs::startFolder(),
        QStringLiteral("视频文件 (*.mp4 *.mov *.mkv *.avi *.flv *.wmv *.m4v *.ts *.webm);;所有文件 (*)"));
    // An empty path means the user cancelled the file dialog.
    if (!path.isEmpty())
        buildRemix(path);
}

bool VideorRemixingVCmain::buildRemix(const QString& path)
{
    if (isBuilding())
        return false;
    // The job is made once and kept for later builds. Connecting finished() here, and not at each
    // start, keeps onBuildFinished() from running several times per build.
    if (!m_job) {
        m_job = new RemixJob;
        connect(m_job, &RemixJob::finished, this, &VideorRemixingVCmain::onBuildFinished);
    }
    auto* dialog = new QProgressDialog(QStringLiteral("正在检测镜头：%1").arg(QFileInfo(path).fileName()),
                                       QStringLiteral("停止"), 0, 100, this);
    dialog->setWindowTitle(QStringLiteral("视频去重"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // By default the dialog would reset and hide at 100, but that is only the end of the detection
    // and the timeline is still to be built. It stays until onBuildFinished() closes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QProgressDialog::canceled, m_job, &RemixJob::stop);
    // With the dialog as context, the connection ends when the dialog is deleted, and the lambda
    // runs on the dialog's thread whichever thread emits. A fraction of 0.37 shows as 37.
    connect(m_job, &RemixJob::progress, dialog, [dialog](double p) { dialog->setValue(int(p * 100)); });
    m_progress = dialog;
    dialog->show();
    // Started last, so that even a build that fails at once finds its connections made and its
    // dialog in m_progress. The library pointer need not outlive the call, as start() copies it.
    m_job->start(path, m_remixer, selectedLibrary());
    return true;
}

void VideorRemixingVCmain::onBuildFinished()
{
    // The page has no progress once the build is over, whenever Qt gets
    // round to deleting the closed dialog.
    if (QProgressDialog* dialog = m_progress.data()) {
        m_progress.clear();
        // Closing a QProgressDialog emits canceled(), which would call stop() on a job that has
        // already finished.
        dialog->disconnect();
        dialog->close();
    }
    // Ownership comes to the page here and goes on with the signal below; the page neither keeps
    // nor deletes the task.
    DraftContentObj* task = m_job->takeTask();
    if (task) {
        emit task_to_list(task);
        // The rest of a long video is one clip: one zoom, one mirror.
        if (const int joined = m_job->joinedShots(); joined > 0) {
            // With 10 shots found and 6 joined, 4 were kept: the text says that the last 6 went
            // into shot 4.
            const int kept = m_job->shotCount() - joined;
            RemixDialogs::instance().message(
                this, QMessageBox::Warning, QStringLiteral("视频去重"),
                QStringLiteral("检测到 %1 个镜头，超过一个任务能容纳的 %2 个。\n最后 %3 个镜头已并入第 %2 个镜头，合成一个片段。")
                    .arg(m_job->shotCount())
                    .arg(kept)
                    .arg(joined));
        }
        return;
    }
    // A stop is the user's own wish, so it gets a plain notice instead of a warning with the error
    // text.
    if (m_job->wasStopped())
        RemixDialogs::instance().message(this, QMessageBox::Information, QStringLiteral("视频去重"),
                                         QStringLiteral("镜头检测已停止，没有生成任务。"));
    else
        RemixDialogs::instance().message(this, QMessageBox::Warning, QStringLiteral("视频去重"),
                                         QStringLiteral("没有生成任务：%1").arg(m_job->errorText()));
}
