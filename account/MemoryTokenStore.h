#pragma once

// A token store that forgets everything when it goes away.

#include "account/TokenStore.h"

class MemoryTokenStore : public TokenStore
{
public:
    explicit MemoryTokenStore(QString token = {}) : m_token(std::move(token)) {}
    QString read() override { return m_token; }
    void write(const QString& token) override { m_token = token; }
    void clear() override { m_token.clear(); }

private:
    QString m_token;
};
