#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace fenra::test {

// While it lives, catches what the program hands the desktop's URL handler
// (QDesktopServices::openUrl) for http and https.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace fenra::test
