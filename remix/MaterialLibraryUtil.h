#pragma once

// Helpers of the material library: its identifiers and the scan of a media
// folder into clips.

#include <QList>
#include <QString>
#include <array>
#include <string>

class ProducerGroup;

// A new identifier: ten random bytes as lower-case hexadecimal, 25 to 30
// characters, no dashes or braces.
std::string MyDiy_generateUUID();
// The text of an identifier made of these ten values (0 to 255): the 1st
// padded to 8 digits, the 3rd and 5th to 4, the 7th and 9th to 2, the others
// unpadded.
std::string formatGeneratedUUID(const std::array<unsigned, 10>& values);

// Appends one clip per visible file of `folder` (not recursive, in the order
// the file system lists them) whose lower-cased suffix is in `extensions`
// (lower-case words without the dot).
void listImageFilesInDirectory(const QString& folder, QList<QString>& extensions, ProducerGroup& group);
