#pragma once

// The clipboard text of a filter property copy: a JSON object with the marker
// key "fenraFilterProperties" and, per source filter, its "mlt_service" and
// the text values of the parameters its metadata names. The clipboard is
// outside input: anything that is not exactly such a payload within the size
// limits is refused, and a paste writes only parameters the target's own
// metadata names.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

namespace Mlt {
class Filter;
class Service;
} // namespace Mlt

struct CopiedFilter
{
    QString service;
    QList<QPair<QString, QString>> values;  // metadata order

    const QString* value(const QString& name) const;
};

// A ticked filter of the paste dialog: its index in the payload and the
// parameter identifiers ticked under it.
struct PasteChoice
{
    int filter = -1;
    QStringList parameters;
};

namespace FilterPropertyClipboard {

inline constexpr char kMarker[] = "fenraFilterProperties";
inline constexpr int kVersion = 1;
inline constexpr int kMaxBytes = 4 * 1024 * 1024;
inline constexpr int kMaxFilters = 64;
inline constexpr int kMaxValues = 512;
inline constexpr int kMaxNameLength = 256;
inline constexpr int kMaxValueLength = 1024 * 1024;

// The filters of a segment's service: the filter itself, or every filter
// attached to a producer, in attachment order. New wrappers.
QList<Mlt::Filter*> filtersOf(Mlt::Service& service);

// The payload entry of one filter.
CopiedFilter copyOf(Mlt::Filter& filter);

QString encode(const QList<CopiedFilter>& filters);
// False, and *out untouched, for any text that is not a payload.
bool decode(const QString& text, QList<CopiedFilter>* out);

// Writes the chosen values onto every matching target filter of `target`;
// returns the number of values written.
int paste(Mlt::Service& target, const QList<CopiedFilter>& filters, const QList<PasteChoice>& choices);

// A value paste would write: into which filter (a new wrapper), and as
// it would be set.
struct PastedValue
{
    std::shared_ptr<Mlt::Filter> filter;
    QByteArray name;
    QByteArray value;
};
// What paste would write onto `target`, in order.
QList<PastedValue> pastedValues(Mlt::Service& target, const QList<CopiedFilter>& filters,
                                const QList<PasteChoice>& choices);

} // namespace FilterPropertyClipboard
