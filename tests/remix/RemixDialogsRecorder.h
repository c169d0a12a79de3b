#pragma once

// Answers the remix windows' dialogs in tests and records what they asked.

#include "remix/RemixDialogs.h"

#include <QStringList>

namespace fenra::test {

struct RemixDialogsRecorder
{
    QStringList messages;  // "title|text"
    QStringList questions; // "title|text"
    QStringList fileDialogs; // "caption|filter"
    QStringList startFolders; // of the file dialogs, as `fileDialogs`
    bool answerYes = true;
    QStringList files;     // the files chosen in the next file dialogs
    bool textAccepted = true;
    QString text;          // the text typed into the next text dialog

    RemixDialogsRecorder()
    {
        RemixDialogs& d = RemixDialogs::instance();
        d.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& t) {
            messages << title + QLatin1Char('|') + t;
        };
        d.askYesNo = [this](QWidget*, const QString& title, const QString& t) {
            questions << title + QLatin1Char('|') + t;
            return answerYes;
        };
        d.openFileNames = [this](QWidget*, const QString& caption, const QString& start, const QString& filter) {
            fileDialogs << caption + QLatin1Char('|') + filter;
            startFolders << start;
            return files;
        };
        d.openFileName = [this](QWidget*, const QString& caption, const QString& start, const QString& filter) {
            fileDialogs << caption + QLatin1Char('|') + filter;
            startFolders << start;
            return files.value(0);
        };
        d.getText = [this](QWidget*, const QString&, const QString&, QString* t) {
            if (textAccepted)
                *t = text;
            return textAccepted;
        };
    }
    ~RemixDialogsRecorder() { RemixDialogs::instance() = RemixDialogs::real(); }
};

} // namespace fenra::test
