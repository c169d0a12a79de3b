/*
 * Loads Qt's own Simplified Chinese message catalogues, one translator for each, and installs
 * those found; the application is their parent and frees them at its end.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int installQtChineseTranslations(QCoreApplication* app)
{
    // The interface is Chinese whatever the system's language, so are Qt's dialogs.
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int installed = 0;
    for (const char* catalogue : {"qtbase", "qtmultimedia"}) {
        auto* translator = new QTranslator(app);
        if (translator->load(chinese, QLatin1String(catalogue), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator)) {
            ++installed;
        } else {
            // Not loaded or not installed: deleted now, or it would idle under the application
            // until exit.
            delete translator;
        }
    }
    return installed;
}
