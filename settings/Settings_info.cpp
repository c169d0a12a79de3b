#include "settings/Settings_info.h"

#include "settings/RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

// Far above what the program writes there (a material library's text of
// 4 MB, escaped, and a copy of one kept aside); the settings reader holds a
// file whole in memory, and a sparse file may announce terabytes.
constexpr qint64 kMaxSettingsFileBytes = qint64(64) << 20;

// Why the settings file at `path` cannot be read, for the warning; empty
// when it can be, or when there is none (a first start, a link to nothing).
QString whyUnreadable(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
        return QString();
    // Its first byte tells whether it opens and reads; the stores read the rest.
    const RegularFileRead file = readRegularFileHead(path, 1);
    switch (file.status) {
    case RegularFileRead::Status::Read:
        if (file.size > kMaxSettingsFileBytes)
            return QStringLiteral("设置文件过大(超过%1 MB),无法读取:%2").arg(kMaxSettingsFileBytes >> 20).arg(path);
        return QString();
    case RegularFileRead::Status::NotRegular:
        return QStringLiteral("设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1").arg(path);
    default:
        return QStringLiteral("设置文件无法读取(%1):%2").arg(file.error, path);
    }
}

} // namespace

QString setSettingsAsideWhenUnreadable()
{
    // Where QSettings keeps the user scope: the application's file and the
    // organisation's, which it reads as well.
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    for (const QString& name : {ORGANIZATION_Name + QStringLiteral("/") + APPLICATION_Name, ORGANIZATION_Name}) {
        const QString why = whyUnreadable(folder.filePath(name + QStringLiteral(".conf")));
        if (why.isEmpty())
            continue;
        static QTemporaryDir aside;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, aside.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, aside.path());
        return why + QStringLiteral("\n本次运行使用默认设置,所做的设置不会保存。");
    }
    return QString();
}
