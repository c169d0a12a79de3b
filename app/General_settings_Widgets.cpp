/*
 * Fills the GPU controls from the stored settings, writes each later change back at once and runs
 * the model check off the GUI thread. The check box handler and the help text look for adapters in
 * the same place, which setAdapterSource can change. The check's outcome returns through a future
 * watcher, whose finished handler restores the button, shows the message and then emits
 * verifyFinished.
 */
#include "app/General_settings_Widgets.h"

#include "settings/Settings_info.h"
#include "app/ShellDialogs.h"
#include "resources/FenraResources.h"
#include "engines/STTN_onnx_strategy.h"
#include "platform/GetGPUInfoClass.h"
#include "ui_General_settings_Widgets.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace {

struct VerifyResult {
    // Anything but 0 counts as a failed check, so an outcome nobody filled in does not pass.
    int result = -1;
    QString error;
};

const char* const kVerifyingText = "正在验证…";

} // namespace

General_settings_Widgets::General_settings_Widgets(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_General_settings_Widgets)
    , m_sysfsRoot(QString::fromLatin1(GetGPUInfoClass::kSysfsRoot))
    , m_pciIdsFiles(GetGPUInfoClass::defaultPciIdsFiles())
{
    initFenraResources();
    ui->setupUi(this);
    // Loaded before the connections: building the page stores nothing.
    ui->isRunGPU_checkBox->setChecked(m_settings.value(QSettings_KEY_PPselection_IsRunGPU, false).toBool());
    ui->gpu_Device_location_spinBox->setValue(
        m_settings.value(QSettings_KEY_PPselection_gpu_Device_location, 0).toInt());

    connect(ui->isRunGPU_checkBox, &QCheckBox::stateChanged, this, &General_settings_Widgets::onGpuCheckChanged);
    connect(ui->gpu_Device_location_spinBox, &QSpinBox::valueChanged, this,
            [this](int value) { m_settings.setValue(QSettings_KEY_PPselection_gpu_Device_location, value); });
    connect(ui->gpuhelp_toolButton, &QToolButton::clicked, this, &General_settings_Widgets::showHelp);
    connect(ui->verifyModelpushButton, &QPushButton::clicked, this, &General_settings_Widgets::verifyModel);
}

General_settings_Widgets::~General_settings_Widgets()
{
    delete ui;
}

void General_settings_Widgets::setAdapterSource(const QString& sysfsRoot, const QStringList& pciIdsFiles)
{
    m_sysfsRoot = sysfsRoot;
    m_pciIdsFiles = pciIdsFiles;
}

// The page does not own the driver: it has to outlive a check that is still running on it.
void General_settings_Widgets::setModelDriver(STTN_onnx_strategy* driver)
{
    m_driver = driver;
}

void General_settings_Widgets::on_restore_pushButton_clicked()
{
    // Only the stored values go; the controls on this page keep what they show.
    m_settings.clear();
    ShellDialogs::instance().message(this, QMessageBox::Information, QString(), tr("重置成功!请重启软件"));
}

void General_settings_Widgets::onGpuCheckChanged(int)
{
    if (ui->isRunGPU_checkBox->isChecked()) {
        int count = 0;
        const bool found = GetGPUInfoClass::getGPU(&count, m_sysfsRoot, m_pciIdsFiles);
        if (!found) {
            ShellDialogs::instance().message(this, QMessageBox::Warning, tr("警告"), tr("电脑没有检查GPU设备！"));
            ui->isRunGPU_checkBox->setChecked(false); // runs this handler again, unchecked
        } else if (count >= 2) {
            // Several adapters only bring a hint: the box stays ticked and true is stored below.
            ShellDialogs::instance().message(
                this, QMessageBox::Information, tr("提醒"),
                tr("多个GPU设备！\n请在任务栏管理器-性能 获取高性能显卡的位置,\n然后在 显卡硬件位置 上填写。\n"));
        }
        qDebug() << "GPU设备数量" << count << (found ? "true" : "false");
    }
    // Reads the box again instead of trusting the state at entry. With no adapter found, the
    // nested call stores false, and this outer call then stores false as well, not the tick that
    // started it.
    m_settings.setValue(QSettings_KEY_PPselection_IsRunGPU, ui->isRunGPU_checkBox->isChecked());
}

void General_settings_Widgets::showHelp()
{
    QString text = tr("如果有多个GPU设备！\n请在任务栏管理器 - 性能 获取高性能显卡位置, \n比如有GPU 0 、GPU 1。"
                      "GPU后面跟着数字就是显卡硬件位置, \n然后在 显卡硬件位置 上填写（通常填0或者1或者2)\n");
    // The adapters found in sysfs, numbered as the setting takes them.
    const QList<GpuAdapter> adapters = GetGPUInfoClass::adapters(m_sysfsRoot, m_pciIdsFiles);
    text += QLatin1Char('\n');
    if (adapters.isEmpty())
        text += tr("本机没有找到显卡。");
    for (int i = 0; i < adapters.size(); ++i) {
        text += QStringLiteral("GPU %1: %2").arg(i).arg(adapters[i].description);
        // Shifting by 20 divides by 1048576: 8589934592 becomes 8192 MB. A size of 0 is left out
        // of the text.
        if (adapters[i].videoMemory > 0)
            text += QStringLiteral(" (%1 MB)").arg(adapters[i].videoMemory >> 20);
        text += QLatin1Char('\n');
    }
    text += tr("\n本机的AI修补在CPU上运行，GPU设置暂不生效。");
    ShellDialogs::instance().message(this, QMessageBox::Information, tr("帮助"), text);
}

// The check waits for a running inpainting call to end (the driver lets one
// call in at a time), so it runs on a worker thread and the window stays live.
void General_settings_Widgets::verifyModel()
{
    if (m_verifying)
        return;
    // Set and cleared on the GUI thread only, so a plain bool is enough.
    m_verifying = true;
    const QString label = ui->verifyModelpushButton->text();
    ui->verifyModelpushButton->setEnabled(false);
    ui->verifyModelpushButton->setText(tr(kVerifyingText));

    // Made here, before the thread pool: the driver then outlives the pool's
    // wait for this job at exit.
    STTN_onnx_strategy* driver = m_driver ? m_driver : STTN_onnx_strategy::instance();
    // A child of the page: if the page goes first, the watcher goes too and its handler never
    // touches a dead page. The job itself runs on, which is why it captures the driver and not
    // this.
    auto* watcher = new QFutureWatcher<VerifyResult>(this);
    // Connected before setFuture, so that even a job that ends at once is noticed.
    connect(watcher, &QFutureWatcher<VerifyResult>::finished, this, [this, watcher, label] {
        const VerifyResult outcome = watcher->result();
        // Deferred, because this handler runs inside the watcher's own signal.
        watcher->deleteLater();
        m_verifying = false;
        ui->verifyModelpushButton->setText(label);
        ui->verifyModelpushButton->setEnabled(true);
        if (outcome.result == 0)
            ShellDialogs::instance().message(this, QMessageBox::Information, tr("可以运行"), tr("可以运行"));
        else
            ShellDialogs::instance().message(this, QMessageBox::Warning, tr("警告不能运行AI修补模块"),
                                             QStringLiteral("\n") + outcome.error);
        emit verifyFinished(outcome.result, outcome.error);
    });
    watcher->setFuture(QtConcurrent::run([driver] {
        VerifyResult outcome;
        outcome.result = driver->verifyModel(outcome.error);
        return outcome;
    }));
}
