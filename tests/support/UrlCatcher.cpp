/*
 * Takes over http and https URLs passed to QDesktopServices from construction to destruction,
 * collecting them through the slot instead of starting a browser.
 */
#include "support/UrlCatcher.h"

#include <QDesktopServices>

namespace fenra::test {

UrlCatcher::UrlCatcher()
{
    // Qt looks the slot up by this name at run time, so renaming it would compile and catch
    // nothing.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

UrlCatcher::~UrlCatcher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

} // namespace fenra::test
