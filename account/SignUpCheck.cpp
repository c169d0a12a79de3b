/*
 * Tests the sign-up fields in a fixed order and stops at the first broken rule, keeping no results
 * between calls.
 */
#include "account/SignUpCheck.h"

#include <QRegularExpression>

namespace SignUpCheck {

QString formatError(const QString& nickname, const QString& email, const QString& password,
                    const QString& confirmation)
{
    if (nickname.isEmpty() || email.isEmpty() || password.isEmpty() || confirmation.isEmpty())
        return QStringLiteral("输入不能为空");
    // A leading space fails, and the word boundary also refuses a dot or plus as first character.
    // The last label needs two letters or more.
    static const QRegularExpression emailPattern(
        QStringLiteral("^\\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}\\b$"));
    if (!emailPattern.match(email).hasMatch())
        return QStringLiteral("邮箱格式不对,请重新输入");
    if (password != confirmation)
        return QStringLiteral("2次输入密码不一致!");
    // Characters, not UTF-16 units.
    const QList<uint> characters = password.toUcs4();
    bool blank = false;
    for (uint c : characters)
        blank = blank || QChar::isSpace(char32_t(c));
    // Both limits are inclusive: 6 and 20 characters pass, 5 and 21 do not.
    if (characters.size() < 6 || characters.size() > 20 || blank)
        return QStringLiteral("请输入6-20个非空白字符密码");
    return {};
}

QString registerError(const QString& mailCode, bool termsAccepted)
{
    if (mailCode.isEmpty())
        return QStringLiteral("邮箱验证码不能为空");
    if (!termsAccepted)
        return QStringLiteral("需要勾选注册协议和条款");
    return {};
}

} // namespace SignUpCheck
