/*
 * Runs the settings object against real INI files in a temporary folder and checks both
 * directions: what a getter makes of a stored value, and what a setter leaves in the file. A
 * FreshStore seeds the files and then points the process-wide singleton at their folder, so it has
 * to exist before s() is used. Simple rules sit in tables of lambdas, each run on its own store;
 * signals, migrations and folders have tests of their own. The singleton and the SDL_AUDIODRIVER
 * variable are shared by the tests in one process.
 */
#include "support/TemporarySettingsHome.h"
#include "settings/VantrelSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A fresh store on its own folder: the raw INI is seeded first, so the
// constructor's migrations see it.
struct FreshStore {
    // `seed` goes to vantrel.ini and `seedRecent` to recent.ini, with keys written as
    // "group/name". With both left empty the store starts with no values of its own, which is how
    // the cases for defaults and for the layout migration begin.
    explicit FreshStore(const QVariantMap& seed = {}, const QVariantMap& seedRecent = {})
    {
        fenra::test::useTemporarySettingsHome();
        {
            // QSettings writes its pending values when destroyed, so this block ends before the
            // folder is opened below. Without it the store could start on files that still lack
            // the seed.
            QSettings raw(iniPath(), QSettings::IniFormat);
            for (auto it = seed.begin(); it != seed.end(); ++it)
                raw.setValue(it.key(), it.value());
            QSettings recent(dir.filePath(QStringLiteral("recent.ini")), QSettings::IniFormat);
            for (auto it = seedRecent.begin(); it != seedRecent.end(); ++it)
                recent.setValue(it.key(), it.value());
        }
        VantrelSettings::setAppDataForSession(dir.path());
    }
    QString iniPath() const { return dir.filePath(QStringLiteral("vantrel.ini")); }
    // The singleton may still hold unwritten changes, so it is synced before a second QSettings
    // reads the file. The result is what was stored, without the clamping or renaming a getter may
    // apply.
    QVariant stored(const QString& key)
    {
        VantrelSettings::singleton()->sync();
        return QSettings(iniPath(), QSettings::IniFormat).value(key);
    }
    // Tells an absent key from one stored with an empty value, which the text of stored() cannot.
    bool hasStored(const QString& key)
    {
        VantrelSettings::singleton()->sync();
        return QSettings(iniPath(), QSettings::IniFormat).contains(key);
    }
    // Calls no sync() first, unlike stored(): the caller relies on the store having already put
    // the list where another reader of recent.ini finds it.
    QVariant storedRecent(const QString& key)
    {
        return QSettings(dir.filePath(QStringLiteral("recent.ini")), QSettings::IniFormat).value(key);
    }
    // Removed with its files when the FreshStore goes out of scope, while the singleton lives on.
    // Use s() only while the store it was pointed at is alive.
    QTemporaryDir dir;
};

// Asks for the singleton at each call instead of keeping a pointer, because every FreshStore sets
// the session's folder anew.
VantrelSettings* s()
{
    return VantrelSettings::singleton();
}

// `read` is a lambda so that the getter runs only once the case's store is in place. Enum results
// are cast to int in the table, so that both sides of the comparison hold the same type.
struct ReadCase {
    const char* name;
    QVariantMap seed;
    std::function<QVariant()> read;
    QVariant expected;
};

// `key` is the entry examined after `write`, not necessarily the one written: one case sets the
// scrolling mode and then looks at timeline/centerPlayhead.
struct WriteCase {
    const char* name;
    std::function<void()> write;
    QString key;
    QVariant expected; // invalid: the key must be absent
};

} // namespace

TEST(VantrelSettings, SpecialKeysReadTheirRules)
{
    // The variable can supply the audio driver, as the end of this test shows, so a value
    // inherited from the environment would upset the three driver cases.
    qunsetenv("SDL_AUDIODRIVER");
    // Some rows work as pairs. A stored height of 200 reads as 125 while 80 passes unchanged. An
    // empty shortcut text gives no sequences, but "Ctrl+S||" gives two, the second empty. The
    // slideshow getter returns the caller's 37 until 12 is stored.
    const QList<ReadCase> cases = {
        {"track height clamped on read", {{"timeline/trackHeight", 200}}, [] { return s()->timelineTrackHeight(); }, 125},
        {"track height below the limit", {{"timeline/trackHeight", 80}}, [] { return s()->timelineTrackHeight(); }, 80},
        {"track height default", {}, [] { return s()->timelineTrackHeight(); }, 50},
        {"language en renamed", {{"language", "en"}}, [] { return s()->language(); }, "en_US"},
        {"language kept", {{"language", "zh_CN"}}, [] { return s()->language(); }, "zh_CN"},
        {"deinterlacer yadif renamed", {{"player/deinterlacer", "yadif"}}, [] { return s()->playerDeinterlacer(); }, "onefield"},
        {"deinterlacer yadif-nospatial renamed", {{"player/deinterlacer", "yadif-nospatial"}},
         [] { return s()->playerDeinterlacer(); }, "onefield"},
        {"deinterlacer kept", {{"player/deinterlacer", "linearblend"}}, [] { return s()->playerDeinterlacer(); }, "linearblend"},
        {"external sdi dropped", {{"player/external", "sdi"}}, [] { return s()->playerExternal(); }, ""},
        {"external kept", {{"player/external", "decklink:0"}}, [] { return s()->playerExternal(); }, "decklink:0"},
        {"audio driver for stereo", {}, [] { return s()->playerAudioDriver(); }, "winmm"},
        {"audio driver for surround", {{"player/audioChannels", 6}}, [] { return s()->playerAudioDriver(); }, "directsound"},
        {"audio driver stored", {{"player/audioDriver", "pulse"}}, [] { return s()->playerAudioDriver(); }, "pulse"},
        {"job priority low", {}, [] { return int(s()->jobPriority()); }, int(QThread::LowPriority)},
        {"job priority other", {{"jobPriority", "high"}}, [] { return int(s()->jobPriority()); }, int(QThread::NormalPriority)},
        {"scrolling default", {}, [] { return int(s()->timelineScrolling()); }, int(VantrelSettings::PageScrolling)},
        {"old center playhead wins", {{"timeline/centerPlayhead", true}, {"timeline/scrolling", 3}},
         [] { return int(s()->timelineScrolling()); }, int(VantrelSettings::CenterPlayhead)},
        {"old center playhead off", {{"timeline/centerPlayhead", false}, {"timeline/scrolling", 3}},
         [] { return int(s()->timelineScrolling()); }, int(VantrelSettings::SmoothScrolling)},
        {"marker colour default", {}, [] { return s()->markersColor(); }, QColor("green")},
        {"whisper model never read back", {{"subtitles/whisperModel", "/m.bin"}}, [] { return s()->whisperModel(); }, ""},
        {"player gpu warning always off", {{"player/gpu2", true}}, [] { return s()->playerWarnGPU(); }, false},
        {"volume default", {}, [] { return s()->playerVolume(); }, 88},
        {"draw method default", {}, [] { return s()->drawMethod(); }, 16},
        {"sort column default", {}, [] { return s()->markersSortColumn(); }, -1},
        {"theme default", {}, [] { return s()->theme(); }, "dark"},
        {"slideshow default is the caller's", {}, [] { return s()->slideshowZoomPercent(37); }, 37},
        {"slideshow stored", {{"slideshow/zoomPercent", 12}}, [] { return s()->slideshowZoomPercent(37); }, 12},
        {"loudness meter default on", {}, [] { return s()->loudnessScopeShowMeter("peak"); }, true},
        {"ask upgrade default on", {}, [] { return s()->askUpgradeAutomatic(); }, true},
        {"layout mode after migration", {}, [] { return s()->layoutMode(); }, 2},
        {"layouts after migration", {}, [] { return s()->layouts(); }, QStringList{"Old (before v23) Layout"}},
        {"hidden layouts left out", {{"layout/layouts", QStringList{"__x", "Mine"}}, {"geometry2", "g"}},
         [] { return s()->layouts(); }, QStringList{"Mine"}},
        {"shortcuts of an empty text", {{"shortcuts/a", ""}}, [] { return int(s()->shortcuts("a").size()); }, 0},
        {"shortcuts split at ||", {{"shortcuts/a", "Ctrl+S||"}},
         [] { return QVariant::fromValue(s()->shortcuts("a")); },
         QVariant::fromValue(QList<QKeySequence>{QKeySequence("Ctrl+S"), QKeySequence()})},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no seed or migrated value reaches the next one.
        FreshStore store(c.seed);
        EXPECT_EQ(c.read(), c.expected);
    }
    qputenv("SDL_AUDIODRIVER", "dummy");
    // No player/audioDriver is seeded here, so "dummy" can only come from the environment.
    FreshStore store;
    EXPECT_EQ(s()->playerAudioDriver(), "dummy");
    EXPECT_TRUE(VantrelSettings::log());
}

TEST(VantrelSettings, SpecialKeysWriteTheirRules)
{
    // An empty shortcut list is stored as "||", whereas clearing removes the key, so the two
    // states stay distinct in the file. Of three shortcuts the first two are joined as
    // "Ctrl+S||F2". Removing the last layout removes the whole list key instead of leaving an
    // empty list.
    const QList<WriteCase> cases = {
        {"track height clamped on write", [] { s()->setTimelineTrackHeight(300); }, "timeline/trackHeight", 125},
        {"empty shortcut list", [] { s()->setShortcuts("a", {}); }, "shortcuts/a", "||"},
        {"third shortcut dropped",
         [] { s()->setShortcuts("a", {QKeySequence("Ctrl+S"), QKeySequence("F2"), QKeySequence("F3")}); },
         "shortcuts/a", "Ctrl+S||F2"},
        {"shortcut cleared", [] { s()->setShortcuts("a", {}); s()->clearShortcuts("a"); }, "shortcuts/a", QVariant()},
        {"scrolling drops the old key", [] { s()->setTimelineScrolling(VantrelSettings::SmoothScrolling); },
         "timeline/centerPlayhead", QVariant()},
        {"scrolling stored", [] { s()->setTimelineScrolling(VantrelSettings::NoScrolling); }, "timeline/scrolling", 0},
        {"auto-add equal to the default writes nothing", [] { s()->setTimelineAutoAddTracks(false); },
         "timeline/autoAddTracks", QVariant()},
        {"auto-add change written", [] { s()->setTimelineAutoAddTracks(true); }, "timeline/autoAddTracks", true},
        {"marker colour by name", [] { s()->setMarkersColor(QColor(255, 0, 0)); }, "markers/color", "#ff0000"},
        {"whisper model still written", [] { s()->setWhisperModel("/m.bin"); }, "subtitles/whisperModel", "/m.bin"},
        {"layout removed with the list", [] { s()->removeLayout("Old (before v23) Layout"); }, "layout/layouts", QVariant()},
        {"reset clears the store", [] { s()->setTheme("light"); s()->reset(); }, "theme", QVariant()},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with the old key present, so that the scrolling case has something to
        // drop.
        FreshStore store({{"timeline/centerPlayhead", true}});
        c.write();
        // An INI file holds text, so a stored 125 may come back as "125"; both sides are therefore
        // compared as strings. Absence is checked through hasStored(), since a missing key and an
        // empty value have the same text.
        if (c.expected.isValid())
            EXPECT_EQ(store.stored(c.key).toString(), c.expected.toString());
        else
            EXPECT_FALSE(store.hasStored(c.key));
    }
}

TEST(VantrelSettings, SignalsFollowTheirSetters)
{
    FreshStore store;
    // The spies attach to the object s() returns now, so they must come after the FreshStore.
    QSignalSpy autoAdd(s(), &VantrelSettings::timelineAutoAddTracksChanged);
    QSignalSpy channels(s(), &VantrelSettings::playerAudioChannelsChanged);
    QSignalSpy openPath(s(), &VantrelSettings::openPathChanged);
    // false is already the value, so nothing is emitted. Of the two calls with true below only the
    // first is a change, which leaves the count at 1.
    s()->setTimelineAutoAddTracks(false);
    EXPECT_EQ(autoAdd.count(), 0);
    s()->setTimelineAutoAddTracks(true);
    s()->setTimelineAutoAddTracks(true);
    EXPECT_EQ(autoAdd.count(), 1);
    s()->setPlayerAudioChannels(6);
    // Stops the test when no signal came, because at(0) on an empty spy would be out of range.
    ASSERT_EQ(channels.count(), 1);
    EXPECT_EQ(channels.at(0).at(0).toInt(), 6);
    s()->setOpenPath("/videos");
    EXPECT_EQ(openPath.count(), 1);
    EXPECT_EQ(s()->openPath(), "/videos");
}

TEST(VantrelSettings, LayoutMigrationKeepsOneEntry)
{
    FreshStore store;
    EXPECT_EQ(store.stored("layout/layouts").toStringList(), QStringList{"Old (before v23) Layout"});
    EXPECT_TRUE(store.hasStored("layout/Old (before v23) Layout_geometry"));
    // Holds for a missing state as well as for an empty one.
    EXPECT_TRUE(store.stored("layout/Old (before v23) Layout_state").toByteArray().isEmpty());
    // A second start on the same folder.
    VantrelSettings::setAppDataForSession(store.dir.path());
    // The migration must not add its entry again when it meets a folder already migrated.
    EXPECT_EQ(s()->layouts(), QStringList{"Old (before v23) Layout"});
    EXPECT_EQ(s()->layoutMode(), 2);
    // false means that the name was already listed; the new geometry is stored all the same, as
    // the next check shows.
    EXPECT_FALSE(s()->setLayout("Old (before v23) Layout", "g", "s"));
    EXPECT_EQ(s()->layoutGeometry("Old (before v23) Layout"), QByteArray("g"));
}

TEST(VantrelSettings, RecentListsMigrateAndObeyClearRecent)
{
    // 108 entries in all: 105 numbered ones, a repeat of number 3, a text of 32767 characters and
    // an .mp4.
    QStringList old;
    for (int i = 0; i < 105; ++i)
        old << QStringLiteral("/v/%1.mlt").arg(i);
    old << "/v/3.mlt" << QString(32767, 'x') << "/v/a.mp4";
    FreshStore store({{"recent", old}});
    const QStringList migrated = s()->recent();
    // Numbers 7 to 104 make 98, and the repeat and the .mp4 bring it to 100. Index 97 is therefore
    // /v/104.mlt.
    ASSERT_EQ(migrated.size(), 100);
    // Cut from the front before each append: the last entries survive, and a
    // repeat whose first copy was already cut comes back; the long one is left.
    EXPECT_EQ(migrated.first(), "/v/7.mlt");
    EXPECT_EQ(migrated.mid(97), (QStringList{"/v/104.mlt", "/v/3.mlt", "/v/a.mp4"}));
    EXPECT_EQ(store.stored("recent").toStringList().size(), old.size()); // the old key stays

    // The .mlt entries among the 100; only /v/a.mp4 is not one.
    EXPECT_EQ(s()->projects().size(), 99);
    EXPECT_EQ(store.storedRecent("projects").toStringList().size(), 99);

    // With this set a non-empty list is ignored and the 100 entries stay, but an empty list still
    // clears them.
    s()->setClearRecent(true);
    s()->setRecent({"/v/new.mp4"});
    EXPECT_EQ(s()->recent().size(), 100);
    s()->setRecent({});
    EXPECT_TRUE(s()->recent().isEmpty());
}

TEST(VantrelSettings, DataLocationAndProxyFolder)
{
    FreshStore store;
    EXPECT_EQ(s()->appDataLocation(), store.dir.path());
    // Nothing is seeded, so this is the default folder inside the data folder; it must exist once
    // the call has returned.
    const QString proxies = s()->proxyFolder();
    EXPECT_EQ(proxies, store.dir.filePath("proxies"));
    EXPECT_TRUE(QDir(proxies).exists());
}
