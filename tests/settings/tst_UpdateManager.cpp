/*
 * Runs the update check against small HTTP servers on the loopback and compares what a manager
 * then reports with what was served. Each test switches to the temporary settings home before it
 * builds a manager, because a skipped version is stored in QSettings and outlives the manager that
 * saved it. The servers get their handler before they start, and the manager is then built with
 * their port. The check itself is one blocking call, after which the result, the version, the
 * notes or the failure text are read from the same manager. Besides good and malformed replies,
 * the tests cover skipping a version, peers that stay silent, and replies that are too slow or too
 * large.
 */
#include "support/TemporarySettingsHome.h"
#include "settings/UpdateManager.h"
#include "support/LocalHttpServer.h"

#include <QElapsedTimer>
#include <QSettings>
#include <gtest/gtest.h>

using fenra::test::closedLocalPort;
using fenra::test::LocalHttpServer;
using fenra::test::SilentListener;

namespace {

const char* const kPath = "/wp-json/wp/v2/pages";

// The platform is passed in as text, so the Windows, macOS and Linux cases run alike on whatever
// machine builds the tests.
UpdateCheckSetup localSetup(int port, const char* product = "windows", const char* kernel = "winnt")
{
    UpdateCheckSetup setup;
    setup.host = "127.0.0.1";
    setup.port = port;
    setup.productType = product;
    setup.kernelType = kernel;
    // Time-outs far beyond what a loaded machine takes to answer on the
    // loopback: only the tests of the time-outs make them short.
    setup.connectTimeoutMs = 60000;
    setup.readTimeoutMs = 60000;
    setup.totalTimeoutMs = 120000;
    // 65536 bytes: far above the ordinary pages served here, below the 100000 and 1048576
    // characters of notes used to pass it. The failure text checked in the last test quotes this
    // number.
    setup.maxBodyBytes = 64 * 1024;
    return setup;
}

// Works on its own copy, so a caller can shorten one setup and then still raise a single limit in
// the result.
UpdateCheckSetup shortTimeOuts(UpdateCheckSetup setup)
{
    setup.connectTimeoutMs = 500;
    setup.readTimeoutMs = 500;
    setup.totalTimeoutMs = 2000;
    return setup;
}

// `acf` is pasted in as raw JSON, not quoted, so a case can also pass something that is no object:
// "[1.5]" gives [{"id":7,"slug":"fenra","acf":[1.5]}].
std::string page(const std::string& acf)
{
    return R"([{"id":7,"slug":"fenra","acf":)" + acf + "}]";
}

struct Reply {
    int status;
    std::string body;
};

} // namespace

TEST(UpdateManager, RepliesOfTheServerTable)
{
    fenra::test::useTemporarySettingsHome();
    const std::string notes = "<b>Faster</b> & fixed";
    // The two platforms get different versions and notes, so reading the wrong pair of fields
    // shows up in both checks.
    const std::string both =
        R"({"win_version":1.5,"win_new_content":"<b>Faster</b> & fixed","mac_version":1.6,"mac_new_content":"mac"})";
    // `latest` counts only where `update` is true. Versions are compared as numbers: 1.10 is read
    // as 1.1, hence lower than the running 1.4.
    const struct {
        const char* name;
        Reply reply;
        const char* product;
        const char* kernel;
        bool update;
        double latest;
    } cases[] = {
        {"newer for Windows", {200, page(both)}, "windows", "winnt", true, 1.5},
        {"newer for macOS", {200, page(both)}, "macos", "darwin", true, 1.6},
        {"never on Linux", {200, page(both)}, "debian", "linux", false, 0},
        {"equal", {200, page(R"({"win_version":1.4,"win_new_content":"n"})")}, "windows", "winnt", false, 0},
        {"older", {200, page(R"({"win_version":1.3,"win_new_content":"n"})")}, "windows", "winnt", false, 0},
        {"1.10 is lower than 1.4", {200, page(R"({"win_version":1.10,"win_new_content":"n"})")}, "windows", "winnt", false, 0},
        {"version missing", {200, page(R"({"win_new_content":"n"})")}, "windows", "winnt", false, 0},
        {"version null", {200, page(R"({"win_version":null,"win_new_content":"n"})")}, "windows", "winnt", false, 0},
        {"version a string", {200, page(R"({"win_version":"1.5","win_new_content":"n"})")}, "windows", "winnt", false, 0},
        {"notes not a string", {200, page(R"({"win_version":1.5,"win_new_content":[1]})")}, "windows", "winnt", false, 0},
        {"acf not an object", {200, page(R"([1.5])")}, "windows", "winnt", false, 0},
        {"acf missing", {200, R"([{"id":7}])"}, "windows", "winnt", false, 0},
        {"root an object", {200, R"({"acf":{"win_version":1.5,"win_new_content":"n"}})"}, "windows", "winnt", false, 0},
        {"element not an object", {200, R"([1.5])"}, "windows", "winnt", false, 0},
        {"empty array", {200, "[]"}, "windows", "winnt", false, 0},
        {"null", {200, "null"}, "windows", "winnt", false, 0},
        {"not JSON", {200, "<html>busy</html>"}, "windows", "winnt", false, 0},
        {"empty body", {200, ""}, "windows", "winnt", false, 0},
        {"404", {404, page(both)}, "windows", "winnt", false, 0},
        {"redirect", {301, page(both)}, "windows", "winnt", false, 0},
        {"body over the cap", {200, page(R"({"win_version":1.5,"win_new_content":")" + std::string(100000, 'x') + "\"}")},
         "windows", "winnt", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        std::string slug;
        server.server().Get(kPath, [&](const httplib::Request& request, httplib::Response& response) {
            slug = request.get_param_value("slug");
            response.status = c.reply.status;
            // The body still offers a newer version, so this case passes only if a 301 is not
            // taken for a good reply.
            if (c.reply.status == 301)
                response.set_header("Location", "http://127.0.0.1:1/elsewhere");
            response.set_content(c.reply.body, "application/json");
        });
        server.start();
        UpdateManager manager(1.4, localSetup(server.port(), c.product, c.kernel));
        EXPECT_EQ(manager.my_init_license(), c.update);
        EXPECT_EQ(manager.hasUpdate(), c.update);
        // Checked in the refused cases too: it shows that the request did arrive, so "no update"
        // came from judging the reply. On Linux the server is asked as well.
        EXPECT_EQ(slug, "fenra");
        if (c.update) {
            EXPECT_DOUBLE_EQ(manager.latestVersion(), c.latest);
            EXPECT_EQ(manager.releaseNotes(), c.latest == 1.5 ? notes : "mac");
        } else {
            // A version that is read but not newer, such as 1.3 or 1.4, is not reported either:
            // the value stays 0.
            EXPECT_EQ(manager.latestVersion(), 0.0);
        }
    }
}

TEST(UpdateManager, SkippedVersionThenNewer)
{
    fenra::test::useTemporarySettingsHome();
    QSettings(ORGANIZATION_Name, APPLICATION_Name).remove(UpdateManager::kSkipVersionKey);
    // The handler holds this by reference, so assigning it later changes what the next check is
    // served.
    double served = 1.5;
    LocalHttpServer server;
    server.server().Get(kPath, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(page(R"({"win_version":)" + std::to_string(served) + R"(,"win_new_content":"n"})"),
                             "application/json");
    });
    server.start();

    UpdateManager first(1.4, localSetup(server.port()));
    ASSERT_TRUE(first.my_init_license());
    // Takes no version: it stores the one the check just found, so it has to follow a successful
    // check on the same manager.
    first.save_skip_version();
    // The key is spelled out here, so the test fails if the value is ever saved under another
    // name.
    EXPECT_DOUBLE_EQ(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("info/skipVersion").toDouble(), 1.5);

    UpdateManager again(1.4, localSetup(server.port()));
    // The skipped version is known before this manager has made any check of its own.
    EXPECT_DOUBLE_EQ(again.skippedVersion(), 1.5);
    EXPECT_FALSE(again.my_init_license());

    // Skipping holds back 1.5 only; 1.6 lies above it and is offered again.
    served = 1.6;
    UpdateManager later(1.4, localSetup(server.port()));
    EXPECT_TRUE(later.my_init_license());
    EXPECT_DOUBLE_EQ(later.latestVersion(), 1.6);
}

TEST(UpdateManager, PeersThatDoNotAnswerEndWithinTheTimeOuts)
{
    fenra::test::useTemporarySettingsHome();
    SilentListener silent;
    const struct {
        const char* name;
        int port;
    } cases[] = {{"closed port", closedLocalPort()}, {"never answers", silent.port()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateManager manager(1.4, shortTimeOuts(localSetup(c.port)));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(manager.my_init_license());
        // The total limit is 2000 ms; the rest is slack for a loaded machine.
        EXPECT_LT(clock.elapsed(), 5000);
    }
}

TEST(UpdateManager, TrickleIsCutAtTheTotalTimeOut)
{
    fenra::test::useTemporarySettingsHome();
    LocalHttpServer server;
    server.server().Get(kPath, [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            // At one byte every 100 ms about 20 bytes arrive in the 2000 ms, so the size limit
            // plays no part. Once the client hangs up, the write fails and its false result ends
            // the provider.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write(" ", 1); // a byte now and then, forever
        });
    });
    server.start();
    UpdateCheckSetup setup = shortTimeOuts(localSetup(server.port()));
    // Only the total time-out may end it: on a loaded machine a gap between
    // two bytes can outlast the usual read time-out.
    setup.readTimeoutMs = 4000;
    UpdateManager manager(1.4, setup);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(manager.my_init_license());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(manager.failure(), "no whole reply within 2000 ms");
}

// A reply that never ends, or that announces more than the bound, is cut
// while it streams and the failure says why.
TEST(UpdateManager, EndlessAndOversizedRepliesAreCut)
{
    fenra::test::useTemporarySettingsHome();
    const struct {
        const char* name;
        bool endless;
    } cases[] = {{"endless", true}, {"announced beyond the bound", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.server().Get(kPath, [&](const httplib::Request&, httplib::Response& response) {
            if (c.endless)
                response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
                    // One block is exactly the limit of 65536 bytes, so the second one passes it.
                    // The time-outs of localSetup are a minute or more, which leaves the size to
                    // end this reply.
                    static const std::string block(64 * 1024, ' ');
                    return sink.write(block.data(), block.size());
                });
            else
                response.set_content(page(R"({"win_version":1.5,"win_new_content":")" + std::string(1 << 20, 'x')
                                          + "\"}"),
                                     "application/json");
        });
        server.start();
        UpdateManager manager(1.4, localSetup(server.port()));
        EXPECT_FALSE(manager.my_init_license());
        EXPECT_EQ(manager.failure(), "the reply passes 65536 bytes");
        EXPECT_FALSE(manager.hasUpdate());
    }
}
