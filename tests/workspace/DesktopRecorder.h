#pragma once

// Answers the batch page's dialogs and desktop calls in tests and records
// them; the real set comes back when the recorder goes.

#include "settings/Settings_info.h"
#include "workspace/WorkspaceDesktop.h"

#include <QDir>
#include <QPair>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace fenra::test {

struct DesktopRecorder
{
    QStringList files;          // answer of the file dialog
    QString folder;             // answer of the folder dialog
    QString openName, saveName; // answers of the project dialogs
    bool yes = false;           // answer of the questions
    QList<QPair<QString, QString>> warnings;
    QStringList questions, notes, caption;
    QStringList startFolders; // of the file and folder dialogs, as `caption`
    QStringList fileFilters;  // of the project dialogs
    QList<QUrl> openedFolders;
    QList<QList<QUrl>> shownItems;

    DesktopRecorder()
    {
        WorkspaceDesktop& d = WorkspaceDesktop::instance();
        d.chooseFiles = [this](QWidget*, const QString& title, const QString& start) {
            caption << title;
            startFolders << start;
            return files;
        };
        d.chooseFolder = [this](QWidget*, const QString& title, const QString& start) {
            caption << title;
            startFolders << start;
            return folder;
        };
        d.openFileName = [this](QWidget*, const QString& title, const QString& start, const QString& filter) {
            caption << title;
            fileFilters << filter;
            startFolders << start;
            return openName;
        };
        d.saveFileName = [this](QWidget*, const QString& title, const QString& start, const QString& filter) {
            caption << title;
            fileFilters << filter;
            startFolders << start;
            return saveName;
        };
        d.askYesNo = [this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return yes;
        };
        d.warn = [this](QWidget*, const QString& title, const QString& text) { warnings.append({title, text}); };
        d.note = [this](const QString& text) { notes << text; };
        d.openFolder = [this](const QUrl& url) { openedFolders << url; };
        d.showItems = [this](const QList<QUrl>& urls) { shownItems << urls; };
    }
    ~DesktopRecorder() { WorkspaceDesktop::instance() = WorkspaceDesktop::real(); }
};

// Settings and the videos folder of the page in a private place for the
// whole test program, under the program's own names (so that a test's
// QSettings and the page's stores are one file): set before anything reads
// them.
class PrivateDesktopFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Inside the test program's own home, which goes with it.
        m_dir.emplace(qEnvironmentVariable("FENRA_TEST_HOME", QDir::tempPath()) + QStringLiteral("/desktop-XXXXXX"));
        QDir root(m_dir->path());
        root.mkpath(QStringLiteral("config"));
        root.mkpath(QStringLiteral("Videos"));
        QFile dirs(root.filePath(QStringLiteral("config/user-dirs.dirs")));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_VIDEOS_DIR=\"" + root.filePath(QStringLiteral("Videos")).toUtf8() + "\"\n");
        dirs.close();
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
        setProgramNames();
    }
    static QString videos()
    {
        return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    }

private:
    std::optional<QTemporaryDir> m_dir;
};

inline ::testing::Environment* const kPrivateDesktopFolders =
    ::testing::AddGlobalTestEnvironment(new PrivateDesktopFolders);

} // namespace fenra::test
