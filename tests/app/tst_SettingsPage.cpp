/*
 * Clicks through the settings page's GPU options, its help button and its model check, finding the
 * widgets by object name and comparing the outcome with QSettings and the recorded message boxes.
 * Each test starts by clearing the stored GPU keys, as one test's choices would otherwise load
 * into the next one's page. Adapter counts come from a made-up sysfs tree handed to the page
 * before a click. The model check goes on after the click returns, so its tests turn the event
 * loop until isVerifying() is false, and the last one keeps the driver busy from a second thread
 * meanwhile.
 */
#include "ShellTestKit.h"
#include "app/General_settings_Widgets.h"
#include "app/SettingSpanelQtWidgetsClass.h"
#include "engines/STTN_onnx_strategy.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>
#include <thread>

using namespace fenra::test;

namespace {

// Makes a new QSettings for each call, so a check looks at the store and not at an object the page
// holds. A QSettings cannot be copied; returning it by value works because it is constructed
// directly in the caller.
QSettings programSettings()
{
    return QSettings(ORGANIZATION_Name, APPLICATION_Name);
}

// Leaves both keys absent, not false, which the first test relies on when it asks contains(). The
// settings home is set before the QSettings is made, since the removals act on whichever store
// that object opens.
void clearGpuSettings()
{
    useTemporarySettingsHome();
    QSettings settings(ORGANIZATION_Name, APPLICATION_Name);
    settings.remove(QSettings_KEY_PPselection_IsRunGPU);
    settings.remove(QSettings_KEY_PPselection_gpu_Device_location);
}

// A fake sysfs tree with `count` display adapters beside a host bridge.
struct FakeAdapters {
    // Builds the whole tree at construction. A count of 2 gives the bridge at 0000:00:00.0 and
    // adapters at 0000:01:00.0 and 0000:02:00.0. The bridge is there for a count of 0 as well, so
    // that case has a device which must not be taken for a GPU. Counts up to 9 keep the bus number
    // at two digits.
    explicit FakeAdapters(int count)
    {
        const auto add = [this](const QString& address, const char* pciClass) {
            const QString folder = dir.filePath("bus/pci/devices/" + address);
            QDir().mkpath(folder);
            // One value to a file, ended by a newline, as sysfs presents them. The adapters share
            // the same ids, so only their addresses tell them apart.
            for (const auto& [name, value] : {std::pair{"class", pciClass}, {"vendor", "0x10de"}, {"device", "0x1b80"}}) {
                QFile file(folder + "/" + name);
                file.open(QIODevice::WriteOnly);
                file.write(QByteArray(value) + "\n");
            }
        };
        add("0000:00:00.0", "0x060000");
        for (int i = 0; i < count; ++i)
            add(QStringLiteral("0000:0%1:00.0").arg(i + 1), "0x030000");
    }
    // Initialised before the constructor's body writes into it, and removed with the struct, so
    // the struct must outlive any page that still reads the path.
    QTemporaryDir dir;
};

template <typename T>
T* child(QWidget* page, const char* name)
{
    // A missing widget is reported by name with EXPECT, because gtest's ASSERT macros return
    // without a value and cannot be used in a function that returns one.
    T* widget = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

} // namespace

TEST(SettingsPage, LoadsAndStoresTheGpuOptions)
{
    clearGpuSettings();
    {
        SettingSpanelQtWidgetsClass page;
        EXPECT_FALSE(child<QCheckBox>(&page, "isRunGPU_checkBox")->isChecked());
        EXPECT_EQ(child<QSpinBox>(&page, "gpu_Device_location_spinBox")->value(), 0);
        EXPECT_FALSE(programSettings().contains(QSettings_KEY_PPselection_IsRunGPU)); // building stores nothing
        auto* tabs = child<QTabWidget>(&page, "tabWidget");
        EXPECT_EQ(tabs->count(), 2);
        EXPECT_EQ(tabs->tabText(1), "下载设置");

        child<QSpinBox>(&page, "gpu_Device_location_spinBox")->setValue(2);
        // No save step comes between the change and this read: the spin box stores its value as it
        // changes.
        EXPECT_EQ(programSettings().value(QSettings_KEY_PPselection_gpu_Device_location).toInt(), 2);
    }
    // Written straight to the store with the first page gone, so the second page can have its tick
    // only from loading. The 2 expected below is the one the first page's spin box stored.
    programSettings().setValue(QSettings_KEY_PPselection_IsRunGPU, true);
    SettingSpanelQtWidgetsClass again;
    EXPECT_TRUE(child<QCheckBox>(&again, "isRunGPU_checkBox")->isChecked());
    EXPECT_EQ(child<QSpinBox>(&again, "gpu_Device_location_spinBox")->value(), 2);
}

TEST(SettingsPage, GpuSwitchByNumberOfAdapters)
{
    // What one click does for each count: with no adapter the box goes back to unchecked and a
    // warning appears, with one it stays checked in silence, with two it stays checked and a
    // reminder appears.
    const struct {
        int adapters;
        bool stored;
        int messages;
        const char* title;
    } cases[] = {{0, false, 1, "警告"}, {1, true, 0, ""}, {2, true, 1, "提醒"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adapters);
        clearGpuSettings();
        RecordedDialogs dialogs;
        FakeAdapters sysfs(c.adapters);
        General_settings_Widgets page;
        // Set before the click, so that the count comes from the fake tree and not from the
        // machine running the test.
        page.setAdapterSource(sysfs.dir.path(), {});
        auto* box = child<QCheckBox>(&page, "isRunGPU_checkBox");
        box->click();
        EXPECT_EQ(box->isChecked(), c.stored);
        // toBool() is false for an absent key too, so the case without adapters passes whether
        // false was stored or nothing was.
        EXPECT_EQ(programSettings().value(QSettings_KEY_PPselection_IsRunGPU).toBool(), c.stored);
        // ASSERT, because messages[0] is read next and an empty list must end the test first.
        ASSERT_EQ(dialogs.messages.size(), c.messages);
        if (c.messages)
            EXPECT_EQ(dialogs.messages[0].title, c.title);
        if (c.adapters == 0)
            EXPECT_EQ(dialogs.messages[0].text, "电脑没有检查GPU设备！");
        // Unchecking asks nothing and stores false.
        if (box->isChecked()) {
            box->click();
            EXPECT_FALSE(programSettings().value(QSettings_KEY_PPselection_IsRunGPU).toBool());
            EXPECT_EQ(dialogs.messages.size(), c.messages);
        }
    }
}

TEST(SettingsPage, HelpListsTheAdaptersAndSaysTheCpuRuns)
{
    clearGpuSettings();
    RecordedDialogs dialogs;
    FakeAdapters sysfs(2);
    General_settings_Widgets page;
    page.setAdapterSource(sysfs.dir.path(), {});
    child<QToolButton>(&page, "gpuhelp_toolButton")->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].title, "帮助");
    // The ids are the fake files' 0x10de and 0x1b80 without their prefix, and the numbering starts
    // at 0.
    EXPECT_TRUE(dialogs.messages[0].text.contains("GPU 0: PCI 10de:1b80"));
    EXPECT_TRUE(dialogs.messages[0].text.contains("GPU 1: PCI 10de:1b80"));
    EXPECT_TRUE(dialogs.messages[0].text.contains("CPU"));
}

TEST(SettingsPage, VerifyReportsWithTheRealModelAndWithAnEmptyFolder)
{
    clearGpuSettings();
    QTemporaryDir empty;
    // Lives outside the loop, so it outlasts each page that is given its address.
    STTN_onnx_strategy emptyDriver(empty.path());
    const struct {
        const char* name;
        STTN_onnx_strategy* driver;
        bool ready;
    } cases[] = {{"real model", STTN_onnx_strategy::instance(), true}, {"empty folder", &emptyDriver, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDialogs dialogs;
        General_settings_Widgets page;
        page.setModelDriver(c.driver);
        auto* button = child<QPushButton>(&page, "verifyModelpushButton");
        button->click();
        // Both are read before the event loop turns again: the click has returned with the check
        // still under way and the button locked against a second one.
        EXPECT_TRUE(page.isVerifying());
        EXPECT_FALSE(button->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isVerifying(); }, 120000));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->text(), "验证是否可用");
        ASSERT_EQ(dialogs.messages.size(), 1);
        if (c.ready) {
            EXPECT_EQ(dialogs.messages[0].title, "可以运行");
            EXPECT_EQ(dialogs.messages[0].text, "可以运行");
        } else {
            EXPECT_EQ(dialogs.messages[0].title, "警告不能运行AI修补模块");
            // The text must hold something after its leading newline; the wording of the reason is
            // left open.
            EXPECT_TRUE(dialogs.messages[0].text.startsWith("\n"));
            EXPECT_GT(dialogs.messages[0].text.size(), 1);
        }
    }
}

// While an inpainting run holds the driver, the verify button waits for it
// on a worker thread: the GUI thread goes on handling events.
TEST(SettingsPage, VerifyKeepsTheWindowLiveWhileARunHoldsTheDriver)
{
    clearGpuSettings();
    FixtureVideoSpec spec;
    spec.frames = 12;
    spec.audio = false;
    spec.background = FixtureBackground::Still;
    const QString video = FixtureVideo::make(spec);

    Mlt::Profile profile;
    {
        // A throwaway producer gives the profile the video's size and frame rate. The clip is
        // opened only afterwards, so that it works with the settled profile.
        Mlt::Producer probe(profile, "avformat", video.toUtf8().constData());
        profile.from_producer(probe);
    }
    Mlt::Producer clip(profile, "avformat", video.toUtf8().constData());
    Mlt::Playlist playlist(profile);
    playlist.append(clip);
    Mlt::Tractor tractor(profile);
    tractor.set_track(playlist, 0);
    Mlt::Filter filter(profile, "Fenra.fullPixType");
    playlist.attach(filter);
    // Both ends are inclusive, so 0 to 11 covers the 12 frames of the fixture.
    filter.set_in_and_out(0, 11);
    setRegionRect(filter, 0.0, 0.5, 1.0, 0.5);
    filter.set("pixtype", 5);
    filter.set("AIpatchingStatus", 1);
    QTemporaryDir patches;
    filter.set("AIpatchingPatchDir", patches.path().toUtf8().constData());

    STTN_onnx_strategy* driver = STTN_onnx_strategy::instance();
    // The flags pass between two threads, hence atomic. The run sets holding once it is inside the
    // driver, the test sets release to let it go on, and the run sets held when its wait is over.
    // While held is false after holding, the driver is still occupied.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::thread run([&] {
        driver->processVideo(
            profile, tractor, &filter, {},
            [&](int, int) {
                // The wait is at most 4800 times 25 ms, which is 120 s. Once release is set, later
                // calls of this callback pass straight through.
                holding = true;
                // Hold the driver until the test lets go (bounded, so that a
                // click that waits for it returns at last and fails).
                for (int i = 0; i < 4800 && !release; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                held = true;
            },
            patches.path());
    });
    // Runs on a failed ASSERT as well, where destroying a thread not yet joined would terminate
    // the process. Release comes before join, or join would sit out the callback's wait; the
    // filter is detached only after join, as the run uses it until then.
    const auto cleanup = qScopeGuard([&] {
        release = true;
        run.join();
        playlist.detach(filter);
        filter.fire_event("closeObj");
    });
    // The click must come after the run has the driver, or the check could get there first and
    // nothing would be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return holding.load(); }, 120000));

    RecordedDialogs dialogs;
    General_settings_Widgets page;
    page.setModelDriver(driver);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    child<QPushButton>(&page, "verifyModelpushButton")->click();
    // A click that blocked on the driver could return only after the callback's wait had run out,
    // and held would then be true.
    EXPECT_FALSE(held) << "the click waited for the driver";
    // Five ticks at 20 ms take about 100 ms, far less than the 120 s hold. Testing held as well
    // ends the wait early when the driver was let go first, which the next line reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 5 || held; }, 120000));
    EXPECT_FALSE(held) << "the GUI thread stood still while the driver was held";
    EXPECT_TRUE(page.isVerifying()); // still waiting for the run
    EXPECT_TRUE(dialogs.messages.isEmpty());

    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isVerifying(); }, 60000));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].title, "可以运行");
}
