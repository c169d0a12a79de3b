#pragma once

// The preset files of one MLT service: "presets/<service>/<name>" inside the
// program's data folder, written as YAML that MLT's reader gives back
// unchanged, read as YAML or as the older "name=value" lines.

#include <QString>
#include <QStringList>

namespace Mlt {
class Properties;
}

class ServicePresets
{
public:
    // The folder "presets" of the program's data folder.
    static QString presetsRoot();

    explicit ServicePresets(const QString& service, const QString& root = presetsRoot());

    QString service() const { return m_service; }
    QString folder() const;

    // Why a typed name cannot be a preset file name (a path, a hidden or
    // empty name); empty when it can.
    static QString nameProblem(const QString& name);
    // The YAML text of a flat set: "---", one "name: value" line per property,
    // every one-line value in double quotes (MLT's reader strips them and
    // keeps what is inside, blanks, quotes and empty values included).
    static QByteArray toYaml(const Mlt::Properties& set);

    // The list that the preset row shows: files directly in the root, then,
    // when the service has a folder, a blank item and that folder's files.
    QStringList list() const;
    // Writes the set under the name; false with the reason in *error when the
    // name is refused, a value would not read back unchanged, or the file
    // cannot be written.
    bool save(const Mlt::Properties& set, const QString& name, QString* error = nullptr) const;
    // The preset's set, newly allocated (the caller owns it); empty when there
    // is no such file or the name is refused.
    Mlt::Properties* load(const QString& name) const;
    // Removes the file; false when there was none or the name is refused.
    bool remove(const QString& name) const;

private:
    QString m_service;
    QString m_root;
};
