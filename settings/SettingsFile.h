#pragma once

// A settings store whose file a failed write never damages. Qt writes a
// store's INI file through a QSaveFile that keeps the end of the text in a
// buffer; when that last write fails on a full disk it still puts the new,
// short or empty file in the old one's place and reports nothing. Here every
// change is written at once, with the old file kept under a second name
// until the new one proves whole (a line for every key, the last one ended);
// otherwise the old file goes back in place and the user is told, once,
// through warnAboutSettings. The files stay Qt's own INI format, read and
// written by Qt. A store of its own file reads it only when
// settingsFileProblem lets it, else a file of the same name for this run.
//
// Every change goes through setValue, remove or clear of this class: a
// change made through a plain QSettings reference is written by Qt alone.

#include <QSettings>

class SettingsFile : public QSettings
{
public:
    // The program's own store: the application's file in the user's settings
    // folder (checked once at start-up), the organisation's file behind it.
    explicit SettingsFile(QObject* parent = nullptr);
    // The INI file at `path` (see settingsFileForThisRun).
    explicit SettingsFile(const QString& path, QObject* parent = nullptr);
    ~SettingsFile() override;

    // Each writes the store's file at once; false when it could not be
    // written (the old file then stays as it was).
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);
    bool clear();
    // Writes what is not written yet (what a failed write left) and reads
    // what others wrote; false when the file could not be written.
    bool sync();

protected:
    // Qt's own write at the next turn of the event loop goes through sync().
    bool event(QEvent* event) override;

private:
    struct Checked
    {
        QString path; // as settingsFileForThisRun gives it
    };
    SettingsFile(const Checked& file, QObject* parent);
    // Finishes the write that making the store may have been (see the .cpp).
    void opened();

    // The same file, never in a group: it counts the file's keys.
    QSettings m_keys;
    bool m_unwritten = false;
};
