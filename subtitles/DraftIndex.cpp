/*
 * Finds an editor's draft index and reads its entries without building the JSON tree in memory.
 * readFile() loads the bytes and parse() runs them through IndexReader, whose stack of roles tells
 * where in the document each event falls, while m_key names the field a value belongs to. A
 * callback that returns false stops the parse; the limit flags set just before tell parse() why.
 * The caller's list is replaced only after a complete, accepted parse.
 */
#include "subtitles/DraftIndex.h"

#include "subtitles/DraftFile.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// Reads "all_draft_store" as a stream of parse events. Its values follow the
// rules of QJsonValue: a field of another type is "" or 0, a number counts
// when it is whole and fits in 64 bits, and of repeated keys the last wins.
class IndexReader : public nlohmann::json_sax<nlohmann::json>
{
public:
    bool isObject() const { return m_topIsObject; }
    bool tooMany() const { return m_tooMany; }
    // m_tooLong holds the field that broke its limit; Key::Other means that none did.
    bool nameTooLong() const { return m_tooLong == Key::Name; }
    bool pathTooLong() const { return m_tooLong == Key::JsonFile || m_tooLong == Key::Cover; }
    QList<DraftsInfo> entries;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return number(qint64(value)); }
    bool number_unsigned(number_unsigned_t value) override
    {
        // A value above the signed range counts as no number and leaves 0 in an entry's field,
        // where a plain cast would turn it negative.
        return value <= number_unsigned_t(std::numeric_limits<qint64>::max()) ? number(qint64(value)) : scalar();
    }
    // 12.0 is stored as 12, while 12.5 goes to scalar() and becomes 0. The upper limit is
    // exclusive because 2^63 itself does not fit.
    bool number_float(number_float_t value, const string_t&) override
    {
        // The range of doubles that convert to qint64 exactly.
        if (value == std::trunc(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0)
            return number(qint64(value));
        return scalar();
    }
    bool string(string_t& value) override
    {
        if (inEntry()) {
            QString* field = textField();
            if (!field) {
                // Text in a numeric field counts as 0; for an unknown key this does nothing.
                setNumber(0);
                return true;
            }
            // A UTF-16 unit takes one to three bytes of UTF-8: a text of
            // more than three bytes a unit is too long unconverted.
            const qsizetype bound = m_key == Key::Name ? DraftFile::kNameBound : DraftFile::kPathBound;
            // For a name the limit is 3000 bytes. Shorter texts may still exceed 1000 units once
            // converted, 2000 ASCII letters for instance, hence the second check below.
            if (value.size() > 3 * std::size_t(bound)) {
                m_tooLong = m_key;
                return false;
            }
            *field = QString::fromUtf8(value.data(), qsizetype(value.size()));
            if (field->size() > bound) {
                m_tooLong = m_key;
                return false;
            }
            return true;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override
    {
        // Reset first, so that the value of an unknown key is not stored in the field named before
        // it.
        m_key = Key::Other;
        // back() is valid here, since a key occurs only inside an object that open() has pushed.
        if (m_roles.back() == Role::Top && key == "all_draft_store")
            m_key = Key::Store;
        else if (m_roles.back() == Role::Entry)
            m_key = keyOf(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One byte a level: an index may nest as deep as it has bytes.
    enum class Role : unsigned char { Top, Store, Entry, Other };
    enum class Key { Other, Store, Name, JsonFile, Cover, Size, Duration, Modified };

    static Key keyOf(const std::string& key)
    {
        static const std::pair<const char*, Key> keys[] = {
            {"draft_name", Key::Name}, {"draft_json_file", Key::JsonFile}, {"draft_cover", Key::Cover},
            {"draft_timeline_materials_size", Key::Size}, {"tm_duration", Key::Duration},
            {"tm_draft_modified", Key::Modified}};
        for (const auto& [name, which] : keys)
            if (key == name)
                return which;
        return Key::Other;
    }
    bool inEntry() const { return !m_roles.empty() && m_roles.back() == Role::Entry; }
    // Returns null for numeric and unknown keys, which is how string() and number() tell text
    // fields from the rest. Needs a current entry.
    QString* textField()
    {
        DraftsInfo& e = entries.last();
        switch (m_key) {
        case Key::Name: return &e.draft_name;
        case Key::JsonFile: return &e.draft_json_file;
        case Key::Cover: return &e.draft_cover;
        default: return nullptr;
        }
    }
    // A value of the current entry field that is no string: "" or the number.
    void setNumber(qint64 value)
    {
        DraftsInfo& e = entries.last();
        switch (m_key) {
        case Key::Name: e.draft_name.clear(); break;
        case Key::JsonFile: e.draft_json_file.clear(); break;
        case Key::Cover: e.draft_cover.clear(); break;
        case Key::Size: e.draft_timeline_materials_size = value; break;
        case Key::Duration: e.tm_duration = value; break;
        case Key::Modified: e.tm_draft_modified = value; break;
        case Key::Other: case Key::Store: break;
        }
    }
    bool number(qint64 value)
    {
        if (inEntry()) {
            // A number in a text field clears the text, so a repeated key with a value of the
            // wrong type still replaces the earlier one.
            if (!textField())
                setNumber(value);
            else
                setNumber(0);
            return true;
        }
        return scalar();
    }
    // A value that is not a container, in any place but an entry's field.
    bool scalar()
    {
        // m_topIsObject stays false in this case, and parse() answers NotAnObject.
        if (m_roles.empty())
            return true; // a top level that is no object
        if (inEntry())
            setNumber(0);
        else if (m_roles.back() == Role::Top && m_key == Key::Store)
            entries.clear(); // "all_draft_store" of another type: no entries
        else if (m_roles.back() == Role::Store)
            return addEntry(); // an element that is no object
        return true;
    }
    // Chooses the role of the new level from its parent before pushing it. For
    // {"all_draft_store":[{"draft_name":"a"}]} the stack grows to Top, Store, Entry, and the name
    // lands in the last entry.
    bool open(bool object)
    {
        Role role = Role::Other;
        if (m_roles.empty()) {
            m_topIsObject = object;
            role = object ? Role::Top : Role::Other;
        } else if (m_roles.back() == Role::Top && m_key == Key::Store) {
            // A repeated key starts the list again, so the last one wins.
            entries.clear();
            role = object ? Role::Other : Role::Store;
        } else if (m_roles.back() == Role::Store) {
            if (!addEntry())
                return false;
            role = object ? Role::Entry : Role::Other;
        } else if (inEntry()) {
            // An object or array as a field's value counts as empty or 0. Its level gets the role
            // Other, so keys inside it cannot fill the entry.
            setNumber(0);
        }
        m_roles.push_back(role);
        m_key = Key::Other;
        return true;
    }
    // Each entry costs about a kilobyte whatever it holds ("{}" too).
    bool addEntry()
    {
        // Tested before appending: 100000 entries are accepted and the next one ends the parse.
        if (entries.size() == DraftFile::kIndexEntryBound) {
            m_tooMany = true;
            return false;
        }
        entries.append(DraftsInfo());
        return true;
    }
    bool close()
    {
        m_roles.pop_back();
        // The key that led into the closed level is used up; a new key() event comes before the
        // next value of an object.
        m_key = Key::Other;
        return true;
    }

    std::vector<Role> m_roles;
    Key m_key = Key::Other;
    bool m_topIsObject = false;
    bool m_tooMany = false;
    Key m_tooLong = Key::Other; // the field whose text is beyond its bound
};

} // namespace

// Any source other than CapCut gives the JianyingPro folder.
QString DraftIndex::indexPath(int source)
{
    QString base = QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))
                       .filePath(QStringLiteral("AppData/Local"));
    base = QDir(base).filePath(source == CapCut ? QStringLiteral("CapCut") : QStringLiteral("JianyingPro"));
    return QDir(base).filePath(QStringLiteral("User Data/Projects/com.lveditor.draft/root_meta_info.json"));
}

// Links are followed here, while the content files are read with links refused. reason is filled
// only for Refused; the other failures leave it untouched.
DraftIndex::Status DraftIndex::readFile(const QString& path, QList<DraftsInfo>* entries, QString* reason)
{
    QByteArray bytes;
    QString why;
    switch (DraftFile::read(path, DraftFile::kIndexBound, DraftFile::Links::Follow, &bytes, &why)) {
    case DraftFile::Status::Read:
        break;
    case DraftFile::Status::CannotOpen:
        qDebug() << "无法打开文件:" << path;
        return Status::CannotOpen;
    default:
        qDebug() << why;
        if (reason)
            *reason = why;
        return Status::Refused;
    }
    const Status status = parse(bytes, entries);
    // parse() knows no path, so the message for a broken limit is put together here.
    if (status == Status::TooManyEntries || status == Status::NameTooLong || status == Status::PathTooLong) {
        why = (status == Status::TooManyEntries ? QStringLiteral("草稿记录过多(上限 %1 个):").arg(DraftFile::kIndexEntryBound)
               : status == Status::NameTooLong  ? QStringLiteral("草稿名称过长(上限 %1 个字符):").arg(DraftFile::kNameBound)
                                                : QStringLiteral("草稿路径过长(上限 %1 个字符):").arg(DraftFile::kPathBound))
              + path;
        qDebug() << why;
        if (reason)
            *reason = why;
        return Status::Refused;
    }
    if (status != Status::Read)
        qDebug() << "无法解析 JSON 数据:" << path;
    return status;
}

DraftIndex::Status DraftIndex::parse(const QByteArray& bytes, QList<DraftsInfo>* entries)
{
    IndexReader reader;
    const char* begin = bytes.constData();
    const bool parsed = nlohmann::json::sax_parse(begin, begin + bytes.size(), &reader);
    // The limits are asked about first: reaching one also makes sax_parse() return false, and the
    // index would otherwise be reported as malformed.
    if (reader.tooMany())
        return Status::TooManyEntries;
    if (reader.nameTooLong())
        return Status::NameTooLong;
    if (reader.pathTooLong())
        return Status::PathTooLong;
    // Both tests are needed: a file cut short can begin as an object, and a valid array parses
    // without error.
    if (!parsed || !reader.isObject())
        return Status::NotAnObject;
    *entries = std::move(reader.entries);
    return Status::Read;
}
