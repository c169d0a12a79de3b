/*
 * Holds the library tree by value, converts it to JSON and back, and draws random clips. Lookups
 * compare uuid text and return pointers into the group's own vectors, the first match winning,
 * while removals drop every match but look only at direct children. Adding stores a copy, so later
 * changes to the argument do not reach the tree. Reading JSON goes through the normal constructors
 * and then overwrites the identifier, version and time they set.
 */
#include "remix/ProducerGroup.h"

#include "remix/MaterialLibraryUtil.h"

#include <QJsonArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <numeric>
#include <random>

namespace {

std::string text(const QJsonObject& json, const char* key)
{
    return json.value(QLatin1String(key)).toString().toUtf8().toStdString();
}

QString qtext(const std::string& s)
{
    // The explicit length keeps any zero byte inside the text.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Whole milliseconds since the epoch, as decimal text.
QString timeText(ProducerTime time)
{
    // Anything finer than a millisecond is dropped, so a time read back can differ slightly from
    // the one saved: 1.234567 s is stored as "1234".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QString::number(qint64(ms));
}

// The epoch for anything that is not decimal milliseconds that fit.
ProducerTime timeFromJson(const QJsonObject& json)
{
    const QJsonValue value = json.value(QLatin1String("createTime"));
    if (!value.isString())
        return ProducerTime();
    bool ok = false;
    const qint64 ms = value.toString().toLongLong(&ok, 10);
    // The clock counts nanoseconds, so the limit is 9,223,372,036,854 ms. It is tested before the
    // multiplication below, which would otherwise overflow.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000000;
    if (!ok || ms > limit || ms < -limit)
        return ProducerTime();
    return ProducerTime(std::chrono::nanoseconds(ms * 1000000));
}

int versionFromJson(const QJsonObject& json)
{
    // Text or a fraction also gives 0: both "2" and 2.5 read as 0.
    return json.value(QLatin1String("version")).toInt(0);
}

} // namespace

// Both parameters are strings, so swapped arguments compile without complaint; the role name comes
// first and the label second.
ProducerGroup::ProducerGroup(const std::string& name, const std::string& showName)
    : showName(showName)
    , name(name)
    , uuid(MyDiy_generateUUID())
    , createTime(std::chrono::system_clock::now())
{
}

ProducerGroup ProducerGroup::createProducerGroup(const std::string& name, const std::string& showName)
{
    ProducerGroup library(name, showName);
    static const char* const roles[3][2] = {{"PNG_TT", "贴图"}, {"PNG_FILL", "全屏贴图"}, {"BJ_MP3", "背景音乐"}};
    for (const auto& role : roles) {
        // A named variable is needed because addSubGroup takes a non-const reference, which cannot
        // bind to a temporary.
        ProducerGroup sub(role[0], role[1]);
        library.addSubGroup(sub);
    }
    return library;
}

// The copy keeps the uuid of the argument. Growing the vector may move its elements, so pointers
// to sub-groups found earlier must be looked up again.
void ProducerGroup::addSubGroup(ProducerGroup& group)
{
    subGroups.push_back(group);
}

// Identifiers are not compared with those already present; if two clips share one, findClip
// returns the earlier.
void ProducerGroup::addClip(ProducerClip& clip)
{
    clips.push_back(clip);
}

ProducerClip* ProducerGroup::findClip(const std::string& id)
{
    for (ProducerClip& clip : clips)
        if (clip.uuid == id)
            return &clip;
    return nullptr;
}

ProducerClip* ProducerGroup::findClipRecursive(const std::string& id)
{
    ProducerGroup* owner = findClipOwner(id);
    return owner ? owner->findClip(id) : nullptr;
}

// Searches depth first. To remove a nested clip, call removeClip on the group returned here, since
// removeClip does not descend.
ProducerGroup* ProducerGroup::findClipOwner(const std::string& id)
{
    if (findClip(id))
        return this;
    for (ProducerGroup& group : subGroups)
        if (ProducerGroup* owner = group.findClipOwner(id))
            return owner;
    return nullptr;
}

// Looks at direct sub-groups only, unlike findClipOwner.
ProducerGroup* ProducerGroup::findSubGroup(const std::string& id)
{
    for (ProducerGroup& group : subGroups)
        if (group.uuid == id)
            return &group;
    return nullptr;
}

// An unknown id changes nothing. The id must not refer to a uuid stored inside this list, because
// remove_if moves elements while it is still comparing.
void ProducerGroup::removeClip(const std::string& id)
{
    clips.erase(std::remove_if(clips.begin(), clips.end(), [&](const ProducerClip& c) { return c.uuid == id; }),
                clips.end());
}

// The sub-group goes with its whole subtree; the same rule about id applies as in removeClip.
void ProducerGroup::removeSubGroup(const std::string& id)
{
    subGroups.erase(std::remove_if(subGroups.begin(), subGroups.end(),
                                   [&](const ProducerGroup& g) { return g.uuid == id; }),
                    subGroups.end());
}

namespace {
// Shuffles positions rather than clips, so the source list stays untouched and only the drawn
// clips are copied. With 5 clips and n = 3, an order of 3, 0, 4, 1, 2 yields clips 3, 0 and 4.
template <class Generator>
std::vector<ProducerClip> drawClips(const std::vector<ProducerClip>& clips, int n, Generator& generator)
{
    std::vector<ProducerClip> drawn;
    // A negative n must be stopped here: converted to size_t below, it would become huge and
    // select every clip.
    if (clips.empty() || n < 1)
        return drawn;
    std::vector<size_t> order(clips.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::shuffle(order.begin(), order.end(), generator);
    const size_t count = std::min(size_t(n), order.size());
    drawn.reserve(count);
    for (size_t i = 0; i < count; ++i)
        drawn.push_back(clips[order[i]]);
    return drawn;
}
} // namespace

// The seed changes once a second, so calls within the same second on the same clips draw the same
// result.
std::vector<ProducerClip> ProducerGroup::getRandomClips(int n) const
{
    std::minstd_rand0 generator(uint32_t(std::time(nullptr)));
    return drawClips(clips, n, generator);
}

// The draw advances the caller's generator, so a fixed seed makes it repeatable.
std::vector<ProducerClip> ProducerGroup::getRandomClips(int n, QRandomGenerator& generator) const
{
    return drawClips(clips, n, generator);
}

ProducerClip ProducerGroup::getRandomClip() const
{
    // The empty case must return before the modulo below, which would divide by zero. The
    // placeholder has a fresh uuid that belongs to no stored clip.
    if (clips.empty())
        return ProducerClip(std::string(), std::string());
    // This reseeds rand for the whole process, not just for this group.
    std::srand(unsigned(std::time(nullptr)));
    return clips[size_t(std::rand()) % clips.size()];
}

// Recurses through the sub-groups and keeps list order, so roles addressed by position are still
// in place after a reload. The keys must match those read by fromJson and clipFromJson.
QJsonObject ProducerGroup::toJson() const
{
    QJsonArray groups;
    for (const ProducerGroup& group : subGroups)
        groups.append(group.toJson());
    QJsonArray clipArray;
    for (const ProducerClip& clip : clips)
        clipArray.append(clipToJson(clip));
    QJsonObject json;
    json.insert(QStringLiteral("showName"), qtext(showName));
    json.insert(QStringLiteral("name"), qtext(name));
    json.insert(QStringLiteral("uuid"), qtext(uuid));
    json.insert(QStringLiteral("version"), version);
    json.insert(QStringLiteral("createTime"), timeText(createTime));
    json.insert(QStringLiteral("subGroups"), groups);
    json.insert(QStringLiteral("clips"), clipArray);
    return json;
}

QJsonObject ProducerGroup::clipToJson(const ProducerClip& clip)
{
    QJsonObject json;
    json.insert(QStringLiteral("name"), qtext(clip.name));
    json.insert(QStringLiteral("uuid"), qtext(clip.uuid));
    json.insert(QStringLiteral("version"), clip.version);
    json.insert(QStringLiteral("createTime"), timeText(clip.createTime));
    json.insert(QStringLiteral("filePath"), qtext(clip.filePath));
    return json;
}

ProducerGroup ProducerGroup::fromJson(const QJsonObject& json)
{
    ProducerGroup group(text(json, "name"), text(json, "showName"));
    // Overwrites the constructor's random identifier even when the key is missing, so the same
    // JSON gives the same group each time.
    group.uuid = text(json, "uuid");
    group.version = versionFromJson(json);
    group.createTime = timeFromJson(json);
    const QJsonArray groups = json.value(QLatin1String("subGroups")).toArray();
    group.subGroups.reserve(size_t(groups.size()));
    // An entry that is not an object is kept as a group of defaults, so the number of entries and
    // their positions do not change.
    for (const QJsonValue& value : groups)
        group.subGroups.push_back(fromJson(value.toObject()));
    const QJsonArray clipArray = json.value(QLatin1String("clips")).toArray();
    group.clips.reserve(size_t(clipArray.size()));
    for (const QJsonValue& value : clipArray)
        group.clips.push_back(clipFromJson(value.toObject()));
    return group;
}

ProducerClip ProducerGroup::clipFromJson(const QJsonObject& json)
{
    // The constructor's identifier and time are placeholders, replaced below.
    ProducerClip clip(text(json, "name"), text(json, "filePath"));
    clip.uuid = text(json, "uuid");
    clip.version = versionFromJson(json);
    clip.createTime = timeFromJson(json);
    return clip;
}
