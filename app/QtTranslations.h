#pragma once

// Qt's own texts (file dialogs, message box buttons, context menus) in
// Chinese, like the rest of the interface, from the translations Qt ships
// (Debian: qt6-translations-l10n).

class QCoreApplication;

// Installs Qt's Chinese catalogues on the application; the number installed
// (0 when none is found, and Qt's texts stay English).
int installQtChineseTranslations(QCoreApplication* app);
