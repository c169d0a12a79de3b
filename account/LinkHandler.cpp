/*
 * Rewrites a label's text as an HTML anchor and filters the label's events to open the address on
 * a left press.
 */
#include "account/LinkHandler.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>

LinkHandler::LinkHandler(QObject* parent)
    : QObject(parent)
{
}

void LinkHandler::setLink(QLabel* label, const QString& address)
{
    const QString text = label->text();
    label->setTextFormat(Qt::RichText);
    // Escaping keeps a quote from ending the attribute. The two-argument arg() fills both places
    // in one pass, so a percent sequence such as %20 in the address is not taken for a
    // placeholder.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(true);
    auto* handler = new LinkHandler(label);
    handler->m_address = QUrl(address);
    label->installEventFilter(handler);
}

bool LinkHandler::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->buttons().testFlag(Qt::LeftButton)) {
        QDesktopServices::openUrl(m_address);
        // The label does not receive this press, so its own link handling cannot act on it too.
        return true;
    }
    return QObject::eventFilter(object, event);
}
