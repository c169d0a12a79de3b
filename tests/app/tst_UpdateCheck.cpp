/*
 * Runs the update check against HTTP servers on the loopback and looks at whether a new-version
 * box appears, what it says and what its buttons do. A setup names the port and the system to pose
 * as, the server answers with the test's JSON, and the event loop turns until the completion
 * callback fires. Each test first fixes the local version at 1.4 and forgets any skipped version,
 * since both decide whether a box appears. Recorded dialogs stand in for the box, except in the
 * last test, where the real one opens.
 */
#include "ShellTestKit.h"
#include "app/UpdateCheck.h"
#include "support/LocalHttpServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// The system is passed in and not taken from the machine, so all platforms' cases run anywhere.
// The defaults pose as Windows, so a test that gives only a port is judged by the win_ fields.
UpdateCheckSetup localSetup(int port, const char* product = "windows", const char* kernel = "winnt")
{
    UpdateCheckSetup setup;
    setup.host = "127.0.0.1";
    setup.port = port;
    setup.productType = product;
    setup.kernelType = kernel;
    // Far beyond what a loaded machine takes to answer on the loopback.
    setup.connectTimeoutMs = 60000;
    setup.readTimeoutMs = 60000;
    setup.totalTimeoutMs = 120000;
    return setup;
}

// The handler reads body at each request, so a test can change the answer between two checks
// without a new server. It captures this, so the object must stay where it was built. body is
// declared before server and therefore outlives it.
struct UpdateServer {
    explicit UpdateServer(std::string acf)
    {
        server.server().Get("/wp-json/wp/v2/pages", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content("[{\"acf\":" + body + "}]", "application/json");
        });
        // Filled before start(), so no request can find it empty.
        body = std::move(acf);
        server.start();
    }
    std::string body;
    LocalHttpServer server;
};

// Runs the whole check and waits for its end, the GUI thread turning.
bool runCheck(const UpdateCheckSetup& setup)
{
    // The callback is awaited even where no box is expected, so a test that finds no dialog knows
    // the check had finished. False means that 120 s passed without it.
    bool done = false;
    UpdateManager_to_init(setup, [&] { done = true; });
    return QTest::qWaitFor([&] { return done; }, 120000);
}

void prepare()
{
    useTemporarySettingsHome();
    QCoreApplication::setApplicationVersion("1.4");
    // A skipped version left by another test would silence the box for 1.5.
    QSettings(ORGANIZATION_Name, APPLICATION_Name).remove("info/skipVersion");
}

} // namespace

TEST(UpdateCheck, DialogOnlyForANewerVersionOfThisSystem)
{
    prepare();
    // The Windows version is above the local 1.4 and the macOS one equals it, so the same answer
    // covers a newer and an equal version.
    UpdateServer server(R"({"win_version":1.5,"win_new_content":"<b>bold</b> notes","mac_version":1.4,"mac_new_content":"m"})");
    const struct {
        const char* name;
        const char* product;
        const char* kernel;
        bool dialog;
    } cases[] = {{"Windows, newer", "windows", "winnt", true},
                 {"macOS, equal", "macos", "darwin", false},
                 {"Linux never", "debian", "linux", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDialogs dialogs;
        ASSERT_TRUE(runCheck(localSetup(server.server.port(), c.product, c.kernel)));
        ASSERT_EQ(dialogs.chosen.size(), c.dialog ? 1 : 0);
        if (!c.dialog)
            continue;
        EXPECT_EQ(dialogs.chosen[0].title, "检测到新版本");
        // The notes' tags must come through as they were sent, neither stripped nor escaped.
        EXPECT_EQ(dialogs.chosen[0].text,
                  "检测到新版本\n\n本地版本 : 1.4\n最新版本 : 1.5\n\n更新内容: <b>bold</b> notes");
        EXPECT_EQ(dialogs.chooseButtons, (QStringList{"去更新", "跳过本版本更新", "下次再说"}));
    }
}

TEST(UpdateCheck, ButtonsOpenThePageOrSkipTheVersion)
{
    prepare();
    // The four runs build on each other: opening the page leaves 1.5 on offer, skipping stores it,
    // the third run stays silent because of that, and 1.6 brings the box back.
    UpdateServer server(R"({"win_version":1.5,"win_new_content":"n"})");
    {
        RecordedDialogs dialogs;
        UrlCatcher urls;
        dialogs.choice = 0; // 去更新
        ASSERT_TRUE(runCheck(localSetup(server.server.port())));
        ASSERT_EQ(urls.urls.size(), 1);
        EXPECT_EQ(urls.urls[0], QUrl(QString::fromUtf8(TO_URL_license)));
    }
    {
        RecordedDialogs dialogs;
        dialogs.choice = 1; // 跳过本版本更新
        ASSERT_TRUE(runCheck(localSetup(server.server.port())));
        EXPECT_DOUBLE_EQ(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("info/skipVersion").toDouble(), 1.5);
    }
    {
        RecordedDialogs dialogs;
        ASSERT_TRUE(runCheck(localSetup(server.server.port())));
        EXPECT_TRUE(dialogs.chosen.isEmpty()) << "the skipped version came back";
    }
    // Above the skipped 1.5, so this shows that skipping covers one version and not the later
    // ones.
    server.body = R"({"win_version":1.6,"win_new_content":"n"})";
    RecordedDialogs dialogs;
    ASSERT_TRUE(runCheck(localSetup(server.server.port())));
    EXPECT_EQ(dialogs.chosen.size(), 1);
}

TEST(UpdateCheck, ASilentServerNeverStopsTheGuiThread)
{
    prepare();
    RecordedDialogs dialogs;
    SilentListener silent;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // The check waits 10 s for the silent server; the window's thread keeps
    // running meanwhile, however slow a loaded machine makes it.
    UpdateCheckSetup setup = localSetup(silent.port());
    // Shortened so that the test sees the time-out itself, yet still a hundred times the 100 ms or
    // so that five ticks need.
    setup.readTimeoutMs = 10000;
    setup.totalTimeoutMs = 10000;
    bool done = false;
    UpdateManager_to_init(setup, [&] { done = true; });
    EXPECT_FALSE(done) << "the call waited for the server";
    // Testing done as well ends the wait if the check finishes first, which the next line then
    // reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 5 || done; }, 120000));
    EXPECT_FALSE(done) << "the GUI thread stood still until the time-out";
    EXPECT_GE(ticks, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 120000));
    // A time-out still calls the callback, but shows no box.
    EXPECT_TRUE(dialogs.chosen.isEmpty());
}

TEST(UpdateCheck, RealDialogShowsTheNotesAsPlainText)
{
    prepare();
    UpdateServer server(R"({"win_version":1.5,"win_new_content":"<img src='http://127.0.0.1:1/x.png'><b>bold</b>"})");
    QString shownText;
    Qt::TextFormat format = Qt::AutoText;
    // The real box, closed from a timer once it is up.
    QTimer closer;
    // The timer repeats, so it does not matter if the box is not up at the first 50 ms. Text and
    // format are copied before the click, which closes the box.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                shownText = box->text();
                format = box->textFormat();
                box->buttons().last()->click(); // 下次再说
            }
        }
    });
    closer.start(50);
    ASSERT_TRUE(runCheck(localSetup(server.server.port())));
    // Only the end is compared, as the heading and the two versions stand before the notes.
    EXPECT_TRUE(shownText.endsWith("<img src='http://127.0.0.1:1/x.png'><b>bold</b>"));
    // Under Qt::AutoText these tags would be taken for rich text and rendered. The variable starts
    // as AutoText, so a box that was never seen fails here too.
    EXPECT_EQ(format, Qt::PlainText);
}
