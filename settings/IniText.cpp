#include "settings/IniText.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStringEncoder>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// A key or section name: letters, digits and "_-." as they are, '/' as '\',
// every other UTF-16 unit as %XX or %UXXXX.
void appendKey(const QString& key, QByteArray& out)
{
    for (const QChar c : key) {
        const char16_t ch = c.unicode();
        if (ch == u'/') {
            out += '\\';
        } else if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9')
                   || ch == u'_' || ch == u'-' || ch == u'.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(ch >> shift) & 15];
        }
    }
}

bool isHexDigit(char16_t ch)
{
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

// A value: C escapes for the controls, quotes around a value holding ';', ','
// or '=' or beginning or ending with a space. The text of a byte array or a
// streamed value stands for bytes, so above 0x7E it is escaped too; any
// other text goes as UTF-8.
void appendValue(const QString& text, QByteArray& out)
{
    const qsizetype start = out.size();
    const bool bytes = text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
        || text.startsWith(QLatin1String("@DateTime("));
    // One encoder for the value, fed a unit at a time as Qt feeds it: a
    // surrogate pair split by an escape still makes one character, and a
    // surrogate it holds decides what the next unit gives.
    QStringEncoder utf8(QStringEncoder::Utf8);
    bool holding = false;
    bool quote = false;
    bool escapeHexDigit = false; // after a \x or \0 escape, a hex digit would be read as part of it
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (ch == u';' || ch == u',' || ch == u'=')
            quote = true;
        if (escapeHexDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(uint(ch), 16);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case 0:
            out += "\\0";
            escapeHexDigit = true;
            break;
        case u'\a': out += "\\a"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        case u'\v': out += "\\v"; break;
        case u'"':
        case u'\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && bytes)) {
                out += "\\x" + QByteArray::number(uint(ch), 16);
                escapeHexDigit = true;
            } else if (bytes || (ch < 0x80 && !holding)) {
                out += char(ch);
            } else {
                out += QByteArray(utf8(QStringView(text).mid(i, 1)));
                holding = QChar::isSurrogate(ch);
            }
        }
    }
    if (quote || (out.size() > start && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString bytesText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// One value as the text QSettings stores for it.
QString valueText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QStringLiteral("@ByteArray(") + bytesText(value.toByteArray()) + QLatin1Char(')');
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        const QString text = value.toString();
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
        QByteArray streamed;
        {
            QDataStream stream(&streamed, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return (dateTime ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant(")) + bytesText(streamed)
            + QLatin1Char(')');
    }
    }
}

void appendEntry(const QVariant& value, QByteArray& out)
{
    const int type = value.metaType().id();
    // A list of one element other than a string list is streamed whole: its
    // one text would read back as a plain value.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ", ";
            appendValue(valueText(items[i]), out);
        }
        return;
    }
    appendValue(valueText(value), out);
}

} // namespace

bool sameIniValue(const QVariant& a, const QVariant& b)
{
    // Texts and bytes, read back as they were written, are written alike
    // when they are alike: no text of the megabytes a material library
    // holds is made to tell.
    if (a.metaType() == b.metaType() && a.metaType().id() == QMetaType::QString)
        return a.toString() == b.toString();
    if (a.metaType() == b.metaType() && a.metaType().id() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    QByteArray one;
    QByteArray other;
    appendEntry(a, one);
    appendEntry(b, other);
    return one == other;
}

QString normalizedSettingsKey(const QString& key)
{
    if (!key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) && !key.contains(QLatin1String("//")))
        return key;
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QByteArray iniText(const QMap<QString, QVariant>& values)
{
    // Sections in the order of their names, the keys without a group first.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }
    QByteArray out;
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray name;
        appendKey(section.key(), name);
        if (!first)
            out += '\n';
        first = false;
        if (name.isEmpty())
            out += "[General]\n";
        else if (qstricmp(name.constData(), "general") == 0)
            out += "[%General]\n";
        else
            out += '[' + name + "]\n";
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            appendKey(it.key(), out);
            out += '=';
            appendEntry(it.value(), out);
            out += '\n';
        }
    }
    return out;
}

namespace {

// Why the text could not be handed to Qt's reader, for the user: the
// system's words, memory said as such.
QString readFailure(int error)
{
    if (error == ENOMEM)
        return QStringLiteral("内存不足");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `text` into `fd` and gives it a time of its own: 0, or the
// errno of the failure.
int fillForReading(int fd, const QByteArray& text)
{
    for (qsizetype at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + at, size_t(text.size() - at));
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0)
            at += n;
    }
    // Qt keeps what it read of a name, by its size and time, for the next
    // reader of that name, which a reused descriptor number or temporary
    // name would be: each text gets a time of its own.
    static std::atomic<qint64> reads{0};
    const time_t own = time_t(++reads);
    const struct timespec stamp[2] = {{own, 0}, {own, 0}};
    return ::futimens(fd, stamp) == 0 ? 0 : errno;
}

// Whether `path` names the very file open as `fd`.
bool namesFile(const QByteArray& path, int fd)
{
    struct stat byName {};
    struct stat opened {};
    return ::stat(path.constData(), &byName) == 0 && ::fstat(fd, &opened) == 0 && byName.st_dev == opened.st_dev
        && byName.st_ino == opened.st_ino;
}

void readNamed(const QString& path, QMap<QString, QVariant>& values)
{
    const QSettings reader(path, QSettings::IniFormat);
    for (const QString& key : reader.allKeys())
        values.insert(key, reader.value(key));
}

} // namespace

bool readIniText(const QByteArray& text, QMap<QString, QVariant>& values, QString* why)
{
    values.clear();
    if (text.isEmpty())
        return true;
    const auto fail = [&](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Qt reads INI text only from a file it names: a file in memory, under
    // its descriptor's name in /proc. Without /proc that name reads as no
    // file at all, which Qt would take for an empty one: the text then goes
    // into a temporary file of its own, removed once read.
    const int fd = ::memfd_create("fenra-settings", MFD_CLOEXEC);
    if (fd < 0)
        return fail(readFailure(errno));
    if (const int error = fillForReading(fd, text)) {
        ::close(fd);
        return fail(readFailure(error));
    }
    const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(fd);
    if (namesFile(byDescriptor, fd)) {
        readNamed(QFile::decodeName(byDescriptor), values);
        ::close(fd);
        return true;
    }
    ::close(fd);
    // Qt names no temporary folder when the one named does not exist.
    const QString temporary = QDir::tempPath();
    QByteArray name = QFile::encodeName(temporary) + "/.fenra-settings-XXXXXX";
    const int file = temporary.isEmpty() ? -1 : ::mkostemp(name.data(), O_CLOEXEC);
    if (file < 0)
        return fail(QStringLiteral("/proc不可用,临时文件也无法建立(%1)")
                        .arg(readFailure(temporary.isEmpty() ? ENOENT : errno)));
    const int error = fillForReading(file, text);
    if (!error)
        readNamed(QFile::decodeName(name), values);
    ::unlink(name.constData());
    ::close(file);
    if (error)
        return fail(QStringLiteral("/proc不可用,临时文件也无法写入(%1)").arg(readFailure(error)));
    return true;
}
