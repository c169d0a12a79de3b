#pragma once

// A group of the material library tree: the remixing page's root, a
// material library, or one of a library's role sub-groups ("PNG_TT"
// corner stickers, "PNG_FILL" full-screen overlays, "BJ_MP3" music). A plain
// value that holds its whole subtree; identity is the uuid text. Pointers
// returned by the find operations stay valid until the list that holds the
// element changes.

#include "remix/ProducerClip.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <string>
#include <vector>

class ProducerGroup
{
public:
    // A new group: a fresh identifier, version 1, created now, no children.
    ProducerGroup(const std::string& name, const std::string& showName);

    // A material library with its three role sub-groups, in the order
    // "PNG_TT", "PNG_FILL", "BJ_MP3" (callers may address them by position).
    static ProducerGroup createProducerGroup(const std::string& name, const std::string& showName);

    void addSubGroup(ProducerGroup& group);
    void addClip(ProducerClip& clip);

    ProducerClip* findClip(const std::string& uuid);
    // Own clips first, then each sub-group in order, searched the same way.
    ProducerClip* findClipRecursive(const std::string& uuid);
    ProducerGroup* findSubGroup(const std::string& uuid);
    // The group whose own clips hold the clip, searched as findClipRecursive.
    ProducerGroup* findClipOwner(const std::string& uuid);
    void removeClip(const std::string& uuid);
    void removeSubGroup(const std::string& uuid);

    // Up to n own clips in random order, none twice, shuffled by a
    // minstd_rand0 seeded with the calendar time in seconds.
    std::vector<ProducerClip> getRandomClips(int n) const;
    // The same draw from the given generator.
    std::vector<ProducerClip> getRandomClips(int n, QRandomGenerator& generator) const;
    // One own clip at random (srand/rand seeded with the time); a clip with
    // an empty file path when the group has none.
    ProducerClip getRandomClip() const;

    QJsonObject toJson() const;
    static QJsonObject clipToJson(const ProducerClip& clip);
    // Never fails: every missing or mistyped key reads as its default
    // (empty text, 0, 1970-01-01, no children).
    static ProducerGroup fromJson(const QJsonObject& json);
    static ProducerClip clipFromJson(const QJsonObject& json);

    std::string showName;  // label shown to the user
    std::string name;      // role ("root", "root_xt", "PNG_TT", ...); not unique
    std::string uuid;
    int version = 1;
    ProducerTime createTime;
    std::vector<ProducerGroup> subGroups;
    std::vector<ProducerClip> clips;
};
