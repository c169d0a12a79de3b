#pragma once

// Where the material libraries are kept: the user's tree as compact JSON text
// under the settings key "ProducerGroup", and the built-in library rebuilt at
// every start from the media folders below one base folder (a setting whose
// default is "remixMedia" beside the program, where the build installs a
// small set of its own pictures and a tone).

#include "remix/ProducerGroup.h"

#include <QString>
#include <vector>

class MaterialLibraryStore
{
public:
    static const QString kTreeKey;        // "ProducerGroup"
    static const QString kMediaFolderKey; // "VideorRemixing/builtinMediaFolder"
    // A stored tree longer than this is not read (a clip takes about 200
    // characters) but kept aside like an unreadable one.
    static constexpr qsizetype kMaxTreeChars = 4 << 20;

    // Writes the tree under "ProducerGroup" and syncs the settings at once.
    static void save(const ProducerGroup& root);

    // The stored tree; a new empty "Root" when nothing is stored. A stored
    // text that is not a JSON object, or is too long, is never lost: it is copied under a key
    // of its own (its name goes to *keptAside) and an empty tree is returned.
    static ProducerGroup load(QString* keptAside = nullptr);
    // The stored material libraries, the built-in one left out.
    static std::vector<ProducerGroup> userLibraries(QString* keptAside = nullptr);
    // The built-in library, made fresh from the media folders.
    static ProducerGroup builtinLibrary();

    static QString mediaFolder();
    static QString defaultMediaFolder();
};
