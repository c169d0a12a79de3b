#pragma once

// The sign-in token in the system keychain (the Secret Service on Linux,
// through QtKeychain), service "fenra", key "user_info/authToken". Never in
// the settings file: when no keychain answers, the token lives only in the
// client's memory for this session, and that is logged once.

#include "account/TokenStore.h"

#include <chrono>

class KeychainTokenStore : public TokenStore
{
public:
    static const QString Service;
    static const QString Key;

    // Each call waits for the keychain at most `bound`: a keychain that does
    // not answer in time counts as none (signed out at start-up).
    explicit KeychainTokenStore(std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

    QString read() override;
    void write(const QString& token) override;
    void clear() override;

    // Whether the last call was answered by a keychain.
    bool answered() const { return m_answered; }

private:
    void noKeychain(const QString& why);

    std::chrono::milliseconds m_bound;
    bool m_answered = false;
    bool m_logged = false;
};
