#pragma once

// Where the sign-in token lives between runs. The program keeps it in the
// system keychain (KeychainTokenStore); most tests keep it in memory
// (MemoryTokenStore). Calls return once done or once their bound has passed.

#include <QString>

class TokenStore
{
public:
    virtual ~TokenStore() = default;
    // The stored token; empty when there is none or nobody answered.
    virtual QString read() = 0;
    virtual void write(const QString& token) = 0;
    virtual void clear() = 0;
};
