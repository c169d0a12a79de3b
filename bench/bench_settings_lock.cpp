// A settings change after one that gave up on another program's lock: how
// soon after the holder lets go it is saved (the goal: within 0.1 s each).
// Twenty files at once, each held by a child of this program two seconds
// past a change it made give up (five seconds' wait), the next change made
// a second before the holder lets go; half the holders remove their lock
// file before they let go, as a writer of the file does.

#include "settings/Settings_info.h"
#include "settings/SettingsFile.h"
#include "support/LockHolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // What the refused changes tell the user is not the figure.
    setSettingsWarningHandler([](const QString&) {});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    constexpr int kFiles = 20;
    QTemporaryDir dir = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
        ? QTemporaryDir(QStringLiteral("/dev/shm/fenra-XXXXXX"))
        : QTemporaryDir();
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        paths << dir.filePath(QStringLiteral("bench%1.ini").arg(i));
        SettingsFile(paths.back()).setValue("kept", "old");
    }
    const std::vector<fenra::test::ChangeAfterARefusal> changes = fenra::test::changesAfterARefusal(paths);
    if (changes.empty()) {
        std::printf("a holder could not take its lock\n");
        return 1;
    }
    std::vector<double> lates;
    int refused = 0;
    int saved = 0;
    for (const fenra::test::ChangeAfterARefusal& change : changes) {
        refused += !change.firstSaved;
        saved += change.nextSaved;
        if (change.nextSaved && change.late)
            lates.push_back(change.late->count());
    }
    std::sort(lates.begin(), lates.end());
    const auto within = std::count_if(lates.cbegin(), lates.cend(), [](double ms) { return ms <= 100; });
    std::printf("settings lock: %d of %d first changes refused, %d of %d next changes saved\n", refused, kFiles,
                saved, kFiles);
    if (!lates.empty())
        std::printf("  saved after the holder let go: median %.1f ms, at most %.1f ms; %d of %d within 100 ms "
                    "(goal: all)\n",
                    lates[lates.size() / 2], lates.back(), int(within), kFiles);
    return 0;
}
