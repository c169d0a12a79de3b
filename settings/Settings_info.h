#pragma once

// Program-wide constants, set before main() runs and never changed afterwards.

#include <QString>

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

// The settings files are read by every settings store the program makes, the
// first one before the main window shows: one that is no regular file (a
// FIFO would block that read for ever), one larger than 64 MB (read whole,
// it could exhaust memory) or one that cannot be read (the stores would
// start empty without a word) sends the stores to a fresh folder for this
// run instead. Returns the warning to show, empty when the files are usable.
// Call it after setProgramNames() and before the first store.
QString setSettingsAsideWhenUnreadable();

// Shell globals: null until their objects are created on first use.
extern UserModule* MyUserModule_obj;
extern UpdateManager* MyUpdateManager_obj;
extern SettingSpanelQtWidgetsClass* SETTINGSpanewin_OBJ;
