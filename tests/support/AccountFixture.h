#pragma once

// For tests of the account and of the pages that translate: a fresh local
// service, the settings pointed at it (under a temporary home), and a client
// of the program's kind whose token lives in memory. While the fixture
// lives, UserModule::instance() is its client. Link fenra_account and
// fenra_accountservice.

#include "account/MemoryTokenStore.h"
#include "account/UserModule.h"
#include "settings/Settings_info.h"
#include "support/AccountService.h"
#include "support/TemporarySettingsHome.h"

#include <QSettings>
#include <QSignalSpy>
#include <memory>

namespace fenra::test {

struct AccountFixture {
    // storedToken: what the keychain would hold at start-up.
    explicit AccountFixture(const QString& storedToken = {})
    {
        useTemporarySettingsHome();
        QSettings(ORGANIZATION_Name, APPLICATION_Name).setValue(UserModule::ServiceRootKey, service.rootUrl());
        auto memory = std::make_unique<MemoryTokenStore>(storedToken);
        store = memory.get();
        client = std::make_unique<UserModule>(nullptr, std::move(memory));
    }
    ~AccountFixture() { client.reset(); } // before the service, which waits for open connections

    // Makes the account and signs in through the client; true once signed in.
    bool signIn(const QString& email = QStringLiteral("ann@example.com"),
                const QString& password = QStringLiteral("secret-1"), const QString& name = QStringLiteral("Ann"))
    {
        service.addAccount(name, email, password);
        QSignalSpy done(client.get(), &UserModule::UpdataDataSig);
        client->login(email, password);
        return done.wait(120000) && client->isLoggedIn();
    }

    AccountService service;
    std::unique_ptr<UserModule> client;
    MemoryTokenStore* store = nullptr;
};

} // namespace fenra::test
