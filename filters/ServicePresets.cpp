/*
 * Keeps presets as one file per name, in a folder per service below a root, and turns them into
 * Mlt::Properties and back. save() writes the text from toYaml() and has it parsed again before it
 * counts; load() reads YAML as well as MLT's plain properties format and passes the result through
 * makeStorable(). save(), load() and remove() all put the name through nameProblem() before they
 * touch a preset file. An object holds just the service and the root, so it can be made anew for
 * each action.
 */
#include "filters/ServicePresets.h"

#include "engines/StorableText.h"
#include "settings/RegularFile.h"
#include "settings/Settings_info.h"
#include "settings/VantrelSettings.h"
#include "settings/WholeFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mlt++/Mlt.h>

QString ServicePresets::presetsRoot()
{
    return VantrelSettings::singleton()->appDataLocation() + QStringLiteral("/presets");
}

ServicePresets::ServicePresets(const QString& service, const QString& root)
    : m_service(service)
    , m_root(root)
{
}

// An empty service gives the root itself with a trailing slash; save() turns that case down before
// using the path.
QString ServicePresets::folder() const
{
    return m_root + QLatin1Char('/') + m_service;
}

// Answers in the user's words, or with an empty text when the name will do. The name becomes one
// component of a path, so separators and a leading dot are barred: "../x" or ".." would lead out
// of the folder.
QString ServicePresets::nameProblem(const QString& name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("预设名称不能为空");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("预设名称不能包含“/”或“\\”");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("预设名称不能以“.”开头");
    if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')) || name.contains(QChar(0)))
        return QStringLiteral("预设名称不能包含换行");
    return {};
}

QByteArray ServicePresets::toYaml(const Mlt::Properties& constSet)
{
    auto& set = const_cast<Mlt::Properties&>(constSet);
    QByteArray text("---\n");
    for (int i = 0; i < set.count(); ++i) {
        const char* name = set.get_name(i);
        const char* value = set.get(i);
        // sameValues() skips the same entries, so leaving them out here does not fail the check on
        // saving.
        if (!name || !value)
            continue;
        const QByteArray v(value);
        text += name;
        text += ':';
        if (v.contains('\n')) {
            // MLT's block form; whether it reads back is checked on saving.
            text += " |\n";
            // Each line is indented by two spaces: a value of "a", newline, "b" becomes two lines
            // below `name: |`.
            for (const QByteArray& line : v.split('\n'))
                text += "  " + line + '\n';
        } else {
            // The value goes between the quotes unescaped, size 12 giving `size: "12"`. One that
            // does not survive this is caught when save() reads the file back.
            text += " \"" + v + "\"\n";
        }
    }
    text += "...\n";
    return text;
}

QStringList ServicePresets::list() const
{
    QStringList names;
    QDir root(m_root);
    if (!root.exists())
        return names;
    names += root.entryList(QDir::Files, QDir::NoSort);
    const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    // The service is matched against the folder names found in the root, not joined to a path
    // first, so an odd name such as ".." lists nothing.
    if (!m_service.isEmpty() && folders.contains(m_service)) {
        names.append(QString());
        names += QDir(folder()).entryList(QDir::Files | QDir::Readable, QDir::NoSort);
    }
    return names;
}

namespace {
// Compares one way only: each value written has to come back byte for byte, while extra entries in
// `read` do not matter. On a mismatch `first` receives the name of the property.
bool sameValues(Mlt::Properties& written, Mlt::Properties& read, QString* first)
{
    for (int i = 0; i < written.count(); ++i) {
        const char* name = written.get_name(i);
        const char* value = written.get(i);
        if (!name || !value)
            continue;
        const char* back = read.get(name);
        if (!back || qstrcmp(back, value) != 0) {
            *first = QString::fromUtf8(name);
            return false;
        }
    }
    return true;
}
} // namespace

bool ServicePresets::save(const Mlt::Properties& set, const QString& name, QString* error) const
{
    auto fail = [error](const QString& why) {
        qDebug().noquote() << why;
        if (error)
            *error = why;
        return false;
    };
    const QString problem = nameProblem(name);
    if (!problem.isEmpty())
        return fail(problem);
    // The service becomes a folder name and is held to the same rules as a preset's name.
    if (m_service.isEmpty() || !nameProblem(m_service).isEmpty())
        return fail(QStringLiteral("Failed to save preset: no service folder"));
    QDir().mkpath(folder());
    const QString path = folder() + QLatin1Char('/') + name;

    // Written beside the preset and read back before it replaces it, so a
    // value MLT would not give back never reaches a preset file; whole or not
    // at all, so a full disk keeps the old preset.
    QString lost;
    // A false from this check comes back as ECANCELED, which sets a value that was lost apart from
    // a write error. `lost` stays empty when the file could not be parsed at all.
    const int code = writeWholeFile(path, toYaml(set), [&set, &lost](const QString& written) {
        std::unique_ptr<Mlt::Properties> back(Mlt::Properties::parse_yaml(QFile::encodeName(written).constData()));
        return back && sameValues(const_cast<Mlt::Properties&>(set), *back, &lost);
    });
    if (code == ECANCELED)
        return fail(QStringLiteral("预设无法保存：属性“%1”的值无法原样保存").arg(lost));
    if (code)
        return fail(QStringLiteral("预设无法保存：%1\n%2").arg(writeErrorText(code), path));
    return true;
}

// Never answers null: a refused name, a missing folder or an unreadable preset gives an empty set,
// and the caller frees whichever it gets.
Mlt::Properties* ServicePresets::load(const QString& name) const
{
    const QDir dir(folder());
    if (!nameProblem(name).isEmpty() || !QDir(m_root).exists() || !dir.exists())
        return new Mlt::Properties;
    const QString path = dir.filePath(name);
    // MLT would wait on a FIFO for ever and read a huge file line by line.
    if (const QString why = presetFileProblem(path); !why.isEmpty()) {
        warnAboutSettings(why + QStringLiteral("\n没有载入这个预设。"));
        return new Mlt::Properties;
    }
    QFile file(path);
    bool yaml = false;
    if (file.open(QIODevice::ReadOnly)) {
        // The first three bytes choose the parser: toYaml() begins with "---", and anything else
        // goes to MLT's name=value loader below.
        yaml = file.read(3) == "---";
        file.close();
    }
    // A preset file is anybody's text: what the task could not keep is cleaned.
    if (yaml) {
        if (Mlt::Properties* set = Mlt::Properties::parse_yaml(QFile::encodeName(path).constData())) {
            makeStorable(*set);
            return set;
        }
        return new Mlt::Properties;
    }
    auto* set = new Mlt::Properties;
    // A missing file skips the loader and leaves the set empty.
    if (QFileInfo::exists(path))
        set->load(QFile::encodeName(path).constData());
    makeStorable(*set);
    return set;
}

// False stands for a refused name, a missing folder and a failed removal alike.
bool ServicePresets::remove(const QString& name) const
{
    if (!nameProblem(name).isEmpty())
        return false;
    const QDir dir(folder());
    return dir.exists() && QFile::remove(dir.filePath(name));
}
