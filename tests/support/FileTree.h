#pragma once

// Every entry below a folder, for a test that checks nothing was made or
// left anywhere but where it should be.

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

namespace fenra::test {

// Every entry below `folder` (hidden ones, links as links), by its path from
// it, sorted.
inline QStringList tree(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace fenra::test
