#pragma once

// Turns a label into a link that a left press opens in the desktop's browser.

#include <QObject>
#include <QUrl>

class QLabel;

class LinkHandler : public QObject
{
    Q_OBJECT

public:
    explicit LinkHandler(QObject* parent = nullptr);
    // The label's text becomes the link's text; the handler lives as long as
    // the label.
    static void setLink(QLabel* label, const QString& address);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QUrl m_address;
};
