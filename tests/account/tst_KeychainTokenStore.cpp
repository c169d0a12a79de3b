// The sign-in token in the real system keychain (a private gnome-keyring on
// a private session bus, see tests/support/with-keyring.sh): kept across
// starts, never in the settings file, gone after signing out.

#include "account/KeychainTokenStore.h"
#include "account/UserModule.h"
#include "settings/Settings_info.h"
#include "support/AccountService.h"
#include "support/TemporarySettingsHome.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// Streamed into the failed assertion below, so a run outside the private session explains itself
// instead of only reporting a false condition.
const char* const kNoKeychain =
    "No Secret Service keychain answered. Run the tests through scripts/test.sh or ctest (both start a private "
    "D-Bus session with an unlocked gnome-keyring: tests/support/with-keyring.sh).";

// Syncs first so that pending writes are on disk before the raw bytes are read. A file that cannot
// be opened yields an empty array, which would satisfy any "does not contain" check; the caller
// therefore first checks for a key that must be there.
QByteArray settingsFileText()
{
    QSettings settings(ORGANIZATION_Name, APPLICATION_Name);
    settings.sync();
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(KeychainTokenStore, KeepsTheTokenAcrossStartsAndNeverInTheSettings)
{
    useTemporarySettingsHome();
    AccountService service;
    service.addAccount("Ann", "ann@example.com", "secret-1");
    QSettings(ORGANIZATION_Name, APPLICATION_Name).setValue(UserModule::ServiceRootKey, service.rootUrl());

    KeychainTokenStore probe(std::chrono::milliseconds(5000));
    // Clearing removes a token left by an earlier run. The clear also shows whether the keychain
    // replies at all; without that check an empty read could just mean silence.
    probe.clear();
    ASSERT_TRUE(probe.answered()) << kNoKeychain;
    EXPECT_TRUE(probe.read().isEmpty());

    QString token;
    {
        // The braces matter: this client must be destroyed before the next one is built, because a
        // second client beside a living one stays inert.
        UserModule client(nullptr); // the program's kind: the system keychain
        EXPECT_FALSE(client.isLoggedIn());
        QString inKeychainWhenHeard;
        // A fresh store reads the keychain at the moment of the signal, so the later comparison
        // shows that the token was written before listeners were told.
        QObject::connect(&client, &UserModule::loginSuccess,
                         [&] { inKeychainWhenHeard = KeychainTokenStore().read(); });
        QSignalSpy done(&client, &UserModule::UpdataDataSig);
        client.login("ann@example.com", "secret-1");
        ASSERT_TRUE(done.wait(120000));
        ASSERT_TRUE(client.isLoggedIn());
        token = client.token();
        EXPECT_EQ(inKeychainWhenHeard, token);
    }
    EXPECT_EQ(probe.read(), token);
    EXPECT_TRUE(probe.answered());
    const QByteArray settings = settingsFileText();
    EXPECT_TRUE(settings.contains("serviceRootUrl")) << settings.constData(); // the file is the one written
    EXPECT_FALSE(settings.contains(token.toUtf8()));
    EXPECT_FALSE(settings.contains("authToken"));

    {
        UserModule restarted(nullptr);
        EXPECT_TRUE(restarted.isLoggedIn());
        EXPECT_EQ(restarted.token(), token);
        restarted.signOut();
    }
    // An empty read alone would also fit a keychain that did not reply, so the answer is checked
    // as well.
    EXPECT_TRUE(probe.read().isEmpty());
    EXPECT_TRUE(probe.answered());
    UserModule again(nullptr);
    EXPECT_FALSE(again.isLoggedIn());
}
