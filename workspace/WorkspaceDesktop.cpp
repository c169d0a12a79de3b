#include "workspace/WorkspaceDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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

// Qt's own save dialog (a native one has neither fault) opens a folder whose
// name is typed, though the program writes that name with its suffix: typing
// a project's name ("clip.mp4", beside clip.mp4.fenrapro and its project
// folder clip.mp4) lands in the project folder. And a typed "folder/" comes
// back as the hidden file "folder/.suffix". Here a typed name that is a
// project folder's is the file's name (the caller asks before replacing the
// project), and "folder/" opens the folder.
class SaveDialog : public QFileDialog
{
public:
    SaveDialog(QWidget* parent, const QString& caption, const QString& start, const QString& filter)
        : QFileDialog(parent, caption, start, filter)
    {
        setAcceptMode(QFileDialog::AcceptSave);
        // The caller asks about the file it writes, whose name it may change.
        setOption(QFileDialog::DontConfirmOverwrite);
        // A bare name gets the filter's suffix.
        const QRegularExpressionMatch suffix = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
        if (suffix.hasMatch())
            setDefaultSuffix(suffix.captured(1));
        m_saveLabel = labelText(QFileDialog::Accept);
        // Qt calls the button "打开" while the name is a folder's; for a
        // project folder it saves.
        if (QLineEdit* edit = nameEdit())
            connect(edit, &QLineEdit::textChanged, this, [this] {
                auto* buttons = findChild<QDialogButtonBox*>();
                QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
                if (save && !typedProjectFolder().isEmpty())
                    save->setText(m_saveLabel);
            });
    }

    QString answer() const
    {
        if (!m_answer.isEmpty())
            return m_answer;
        return selectedFiles().isEmpty() ? QString() : selectedFiles().constFirst();
    }

    void accept() override
    {
        if (const QString folder = typedProjectFolder(); !folder.isEmpty()) {
            m_answer = folder;
            QDialog::accept();
            return;
        }
        QLineEdit* edit = nameEdit();
        const QString typed = edit ? edit->text() : QString();
        if (typed.endsWith(QLatin1Char('/')) && QFileInfo(directory().absoluteFilePath(typed)).isDir()) {
            setDirectory(QDir::cleanPath(directory().absoluteFilePath(typed)));
            edit->clear();
            return;
        }
        QFileDialog::accept();
    }

private:
    // Qt's own widgets only: a native dialog has no such line.
    QLineEdit* nameEdit() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    // The folder the typed name names when it is a project folder (a file of
    // its name with the default suffix lies beside it).
    QString typedProjectFolder() const
    {
        const QLineEdit* edit = nameEdit();
        const QString typed = edit ? edit->text() : QString();
        if (typed.isEmpty() || typed.endsWith(QLatin1Char('/')) || typed.contains(QLatin1Char('"'))
            || defaultSuffix().isEmpty())
            return QString();
        const QString path = QDir::cleanPath(directory().absoluteFilePath(typed));
        return QFileInfo(path).isDir() && QFileInfo(path + QLatin1Char('.') + defaultSuffix()).isFile() ? path
                                                                                                       : QString();
    }

    QString m_saveLabel;
    QString m_answer;
};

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
    d.saveFileName = [](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        SaveDialog dialog(parent, caption, start, filter);
        return dialog.exec() == QDialog::Accepted ? dialog.answer() : QString();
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
