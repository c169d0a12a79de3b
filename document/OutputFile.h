#pragma once

// Where a task's export goes: a free file name in the task's output folder,
// built from the task's name so that no name can point outside that folder.

#include <QString>
#include <string>

namespace OutputFile {

// The task's name as a plain file name's base: no folders, up to its first
// dot ("a.b" gives "a"); "output" when nothing is left.
QString baseName(const std::string& taskName);

// folder/base.ext when nothing has that name, else the first free
// folder/base_1.ext, folder/base_2.ext, ...
QString freePath(const QString& folder, const QString& base, const QString& extension);

// Creates the folder when it is missing; false, with the reason, when there
// is none or it cannot be written.
bool prepareFolder(const QString& folder, QString* error);

} // namespace OutputFile
