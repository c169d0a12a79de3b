#pragma once

// Program-wide constants, set before main() runs and never changed afterwards.

#include <QString>
#include <functional>

class UserModule;
class UpdateManager;
class SettingSpanelQtWidgetsClass;

extern const QString ORGANIZATION_Name;
extern const QString APPLICATION_Name;
extern const QString CLIENT_TYPE_USK;

// The maker's web site: one host for the links and the update check. The
// ".example" top-level name is reserved, so no real third party is ever asked.
extern const char* const MAKER_SITE_Host;
extern const char* const APPID_license;
extern const char* const TO_URL_license;
extern const char* const TO_URL_APP_HELP;
extern const char* const TO_URL_MoreAPP;
extern const char* const TO_URL_ABOUTUS;
// The account dialogs' links: the terms of the sign-up and the password reset.
extern const char* const TO_URL_TERMS;
extern const char* const TO_URL_PASSWORD_RESET;

extern const QString MY_DIY_Color_MAIN;

extern const QString QSettings_KEY_PPselection_IsRunGPU;
extern const QString QSettings_KEY_PPselection_gpu_Device_location;

// Gives the application object the program's organisation and application
// names, so that the default settings scope (INI under the XDG config folder)
// and the application data folders are the program's own, never
// "Unknown Organization". Call it before the first settings store is made.
void setProgramNames();

// The one check of a file the program reads through a settings store or
// whole as a setting (a preset): why it cannot be read, as the warning says
// it (with its path), when it is no regular file (a FIFO would block the
// reader for ever), is larger than `maxBytes` (read whole, it could exhaust
// memory, a sparse one announcing terabytes at once) or cannot be read (it
// would pass for empty, and what is saved over it would be lost). Empty
// when it can be read, or when there is none. The 64 MB of a settings file
// are far above what the program writes there (a material library's text of
// 4 MB, escaped, and a copy of one kept aside).
constexpr qint64 kMaxSettingsFileBytes = qint64(64) << 20;
QString settingsFileProblem(const QString& path, qint64 maxBytes = kMaxSettingsFileBytes);

// Why a settings file of more than `maxBytes` bytes is neither read nor
// written (the stores write no file they would refuse to read):
// "设置文件过大(超过64 MB)".
QString settingsFileTooLarge(qint64 maxBytes);

// The check of a preset file, which MLT reads line by line into a property
// set whose every line costs a search of the lines before it: the one check
// above with a bound of 1 MB, and no more than 1,024 lines. Empty when the
// preset can be read.
QString presetFileProblem(const QString& path);

// The settings files are read by every settings store the program makes, the
// first one before the main window shows: one that settingsFileProblem
// refuses sends the stores to a fresh folder for this run instead. Returns
// the warning to show, empty when the files are usable. Call it after
// setProgramNames() and before the first store.
QString setSettingsAsideWhenUnreadable();

// The file a settings store of its own file (an INI file) reads and writes:
// `path` itself, or, when settingsFileProblem refuses it, a file of the same
// name in the fresh folder of this run, with a warning; the refused file is
// left as it is.
QString settingsFileForThisRun(const QString& path);

// What the program has to say about its settings files (one that cannot be
// read or saved) reaches the user through the handler the shell sets, from
// any thread; it goes to the log as well. A text is said once in a turn of
// the application's event loop (once a run without one): the failures of
// one action make one box, and a later action that fails is told again.
// What is said before there is a handler reaches the next one set; a null
// handler ends the showing.
void setSettingsWarningHandler(std::function<void(const QString& text)> handler);
void warnAboutSettings(const QString& text);

// Shell globals: null until their objects are created on first use.
extern UserModule* MyUserModule_obj;
extern UpdateManager* MyUpdateManager_obj;
extern SettingSpanelQtWidgetsClass* SETTINGSpanewin_OBJ;
