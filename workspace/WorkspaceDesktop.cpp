#include "workspace/WorkspaceDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

namespace {

// The freedesktop file-manager call; false when no file manager answers.
bool fileManagerShowItems(const QList<QUrl>& files)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QStringList uris;
    for (const QUrl& url : files)
        uris << url.toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

WorkspaceDesktop WorkspaceDesktop::real()
{
    WorkspaceDesktop d;
    d.chooseFiles = [](QWidget* parent, const QString& title, const QString& startFolder) {
        QFileDialog dialog(parent, title, startFolder);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    d.chooseFolder = [](QWidget* parent, const QString& title, const QString& startFolder) {
        QFileDialog dialog(parent, title, startFolder);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
            return QString();
        return dialog.selectedUrls().constFirst().toLocalFile();
    };
    d.openFileName = [](QWidget* parent, const QString& caption, const QString& startFolder, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, startFolder, filter);
    };
    d.saveFileName = [](QWidget* parent, const QString& caption, const QString& startFolder, const QString& filter) {
        QFileDialog dialog(parent, caption, startFolder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The caller asks about the file it writes, whose name it may change.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // A bare name gets the filter's suffix.
        const QRegularExpressionMatch suffix = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
        if (suffix.hasMatch())
            dialog.setDefaultSuffix(suffix.captured(1));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    };
    d.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    d.warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    d.note = [](const QString& text) {
        auto* box = new QMessageBox;
        box->setText(text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(2000, box, &QMessageBox::close);
        box->exec();
    };
    d.openFolder = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
    d.showItems = [](const QList<QUrl>& files) {
        if (files.isEmpty() || fileManagerShowItems(files))
            return;
        // No file manager on the bus: open each file's folder instead.
        QList<QUrl> opened;
        for (const QUrl& file : files) {
            const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
            if (!opened.contains(folder)) {
                opened << folder;
                QDesktopServices::openUrl(folder);
            }
        }
    };
    return d;
}

WorkspaceDesktop& WorkspaceDesktop::instance()
{
    static WorkspaceDesktop desktop = real();
    return desktop;
}
