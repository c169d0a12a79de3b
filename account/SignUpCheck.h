#pragma once

// The sign-up form's local checks, before anything is sent. Each returns
// the message of the first failing rule, or the empty text when all pass.

#include <QString>

namespace SignUpCheck {

// Nickname, e-mail, password and its confirmation, read untrimmed.
QString formatError(const QString& nickname, const QString& email, const QString& password,
                    const QString& confirmation);
// The further rules of "注册": a mailed code, and the terms accepted.
QString registerError(const QString& mailCode, bool termsAccepted);

} // namespace SignUpCheck
