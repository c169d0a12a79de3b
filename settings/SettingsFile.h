#pragma once

// A settings store whose file a failed write never damages, and which says
// what happened. The store holds the file's keys itself (read by Qt's INI
// reader) and writes each change at once: the whole INI text, as QSettings
// would write it, through the whole-file writer. When that fails (a full
// disk, a file too large to read back, a file it could not read) the file
// stays as it was, the change is dropped (the store goes on with what the
// file holds, and no later write brings it back) and the user is told, once,
// through warnAboutSettings. No QSettings ever writes the file: Qt would
// keep a change it failed to write and write it later unguarded, and it
// takes its lock file beside a link, not beside the file it leads to.
// A file reached through a link is written where the link leads; the link
// stays. A store of its own file reads it only when settingsFileProblem lets
// it, else a file of the same name for this run.
//
// The stores of one file in a process share its keys, as QSettings' do;
// what another writer put in its place is read at the next look at a key
// (one stat of the file tells). Programs running at once each keep their
// changes: a change takes a lock every process sees (a file beside the
// real file, after links), reads the file again under it and writes only
// its own key over what the file then holds, refusing when the file has
// been changed or replaced meanwhile. Changes wait their turn in the order
// the system wakes them, a few seconds at most for another program that
// keeps the lock (SettingsLock); the change is then refused and the user
// told, naming that program where the system does, as it is beside another
// user's lock the program cannot ask the system about. Changes of one
// program wait for each other as long as they take. Reads never
// wait for a lock nor for a change's reading, writing or flushing. A change
// to what the file holds already writes nothing.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

struct StoredSettings;

class SettingsFile
{
public:
    // The program's own store: the application's file in the user's settings
    // folder (checked once at start-up); the organisation's file and the
    // system's files behind it are read, never written.
    SettingsFile();
    // The INI file at `path` (see settingsFileForThisRun).
    explicit SettingsFile(const QString& path);
    ~SettingsFile();

    // The file the store writes.
    QString fileName() const;

    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    bool contains(const QString& key) const;
    // Every key, sorted.
    QStringList allKeys() const;

    // Each writes the store's file at once; false when it could not be
    // written (nor the lock beside it made): the file and the store then
    // stay as they were.
    bool setValue(const QString& key, const QVariant& value);
    // Removes the key and the keys below it (`key` + "/...").
    bool remove(const QString& key);
    bool clear();
    // Reads again what others wrote (its bytes, whatever stat says), the
    // files behind the store's too; false when the store's file could not
    // be read.
    bool sync();

private:
    // The store's file, then those read behind it.
    std::vector<StoredSettings*> stores() const;

    std::shared_ptr<StoredSettings> m_file;
    // Read behind the file, first to last.
    std::vector<std::shared_ptr<StoredSettings>> m_fallbacks;
};
