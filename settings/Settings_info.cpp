#include "settings/Settings_info.h"

#include "settings/RegularFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <sys/stat.h>

const QString ORGANIZATION_Name = QStringLiteral("qerno");
const QString APPLICATION_Name = QStringLiteral("fenra");
const QString CLIENT_TYPE_USK = QStringLiteral("111");

const char* const MAKER_SITE_Host = "https://www.fenra.example";
const char* const APPID_license = "fenra";
const char* const TO_URL_license = "https://www.fenra.example/fenra";
const char* const TO_URL_APP_HELP = "https://www.fenra.example/fenra#help_home";
const char* const TO_URL_MoreAPP = "https://www.fenra.example/apps";
const char* const TO_URL_ABOUTUS = "https://www.fenra.example/contact";
// The terms page's path is its Chinese name, percent-encoded.
const char* const TO_URL_TERMS = "https://www.fenra.example/%e7%94%a8%e6%88%b7%e5%8d%8f%e8%ae%ae";
const char* const TO_URL_PASSWORD_RESET = "https://www.fenra.example/reset-password";

const QString MY_DIY_Color_MAIN = QStringLiteral("#768eff");

const QString QSettings_KEY_PPselection_IsRunGPU =
    QStringLiteral("PPOCRSetting/model_selection_IsRunGPU");
const QString QSettings_KEY_PPselection_gpu_Device_location =
    QStringLiteral("PPOCRSetting/QSettings_KEY_PPselection_gpu_Device_location");

UserModule* MyUserModule_obj = nullptr;
UpdateManager* MyUpdateManager_obj = nullptr;
SettingSpanelQtWidgetsClass* SETTINGSpanewin_OBJ = nullptr;

void setProgramNames()
{
    QCoreApplication::setOrganizationName(ORGANIZATION_Name);
    QCoreApplication::setApplicationName(APPLICATION_Name);
}

namespace {

// A settings file's text in the fresh folder of this run: what the program
// writes there in this run is not saved.
const QString kForThisRun = QStringLiteral("\n本次运行使用默认设置,所做的设置不会保存。");

// The fresh folder of a run whose settings files cannot be read, made once.
QString asideFolder()
{
    static QTemporaryDir aside;
    return aside.path();
}

struct Warnings
{
    QMutex mutex;
    std::function<void(const QString&)> handler;
    QSet<QString> said;
    QStringList waiting; // said before there was a handler
};

Warnings& warnings()
{
    static Warnings w;
    return w;
}

} // namespace

QString settingsFileProblem(const QString& path, qint64 maxBytes)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
        return QString(); // a first start, or a link to nothing
    // Its first byte tells whether it opens and reads; the stores read the rest.
    const RegularFileRead file = readRegularFileHead(path, 1);
    switch (file.status) {
    case RegularFileRead::Status::Read:
        if (file.size > maxBytes)
            return QStringLiteral("%1,无法读取:%2").arg(settingsFileTooLarge(maxBytes), path);
        return QString();
    case RegularFileRead::Status::NotRegular:
        return QStringLiteral("设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1").arg(path);
    default:
        return QStringLiteral("设置文件无法读取(%1):%2").arg(file.error, path);
    }
}

QString settingsFileTooLarge(qint64 maxBytes)
{
    const QString bound = maxBytes % (1 << 20) == 0 ? QStringLiteral("%1 MB").arg(maxBytes >> 20)
                                                    : QStringLiteral("%1 KB").arg(maxBytes >> 10);
    return QStringLiteral("设置文件过大(超过%1)").arg(bound);
}

QString presetFileProblem(const QString& path)
{
    constexpr qint64 kMaxPresetBytes = qint64(1) << 20;
    constexpr qsizetype kMaxPresetLines = 1024;
    const RegularFileRead file = readRegularFile(path, kMaxPresetBytes);
    if (file.status != RegularFileRead::Status::Read) {
        // Said as for any settings file; a missing one is no problem.
        if (const QString why = settingsFileProblem(path, kMaxPresetBytes); !why.isEmpty())
            return why;
        return file.status == RegularFileRead::Status::CannotOpen && !QFileInfo::exists(path)
                   ? QString()
                   : QStringLiteral("设置文件无法读取(%1):%2").arg(file.error, path);
    }
    if (file.data.count('\n') > kMaxPresetLines)
        return QStringLiteral("设置文件行数过多(超过%1行),无法读取:%2").arg(kMaxPresetLines).arg(path);
    return QString();
}

QString setSettingsAsideWhenUnreadable()
{
    // Where QSettings keeps the user scope: the application's file and the
    // organisation's, which it reads as well.
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    for (const QString& name : {ORGANIZATION_Name + QStringLiteral("/") + APPLICATION_Name, ORGANIZATION_Name}) {
        const QString why = settingsFileProblem(folder.filePath(name + QStringLiteral(".conf")));
        if (why.isEmpty())
            continue;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, asideFolder());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, asideFolder());
        return why + kForThisRun;
    }
    return QString();
}

QString settingsFileForThisRun(const QString& path)
{
    const QString why = settingsFileProblem(path);
    if (why.isEmpty())
        return path;
    warnAboutSettings(why + kForThisRun);
    return QDir(asideFolder()).filePath(QFileInfo(path).fileName());
}

void setSettingsWarningHandler(std::function<void(const QString& text)> handler)
{
    Warnings& w = warnings();
    QStringList waiting;
    {
        const QMutexLocker lock(&w.mutex);
        w.handler = handler;
        if (handler)
            waiting.swap(w.waiting);
    }
    for (const QString& text : std::as_const(waiting))
        handler(text);
}

void warnAboutSettings(const QString& text)
{
    Warnings& w = warnings();
    std::function<void(const QString&)> handler;
    {
        const QMutexLocker lock(&w.mutex);
        // A store that fails at every change of one action raises no storm
        // of boxes.
        if (w.said.contains(text))
            return;
        w.said.insert(text);
        handler = w.handler;
        if (!handler && !w.waiting.contains(text))
            w.waiting.append(text);
    }
    // Said again once the event loop has turned: by the user's next action.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [text] {
                Warnings& w = warnings();
                const QMutexLocker lock(&w.mutex);
                w.said.remove(text);
            },
            Qt::QueuedConnection);
    qWarning().noquote() << text;
    if (handler)
        handler(text);
}
