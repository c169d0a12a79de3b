/*
 * Builds a small timeline, turns it into text and records what the model announces while a test
 * edits it. Pieces go through Timeline::fill straight into MLT playlists, and describe reads a
 * track back as one comparable line. Since fill goes past the model's own editing calls, it
 * belongs before a SignalLog or ModelChecker is attached. Complaints sit in one static list shared
 * by all checkers, which each new checker empties.
 */
#pragma once

// Shared pieces of the timeline model tests: a standard-layout timeline built
// from colour clips, a one-line description of a track, a recorder of the
// model's notifications and signals, and a collector of the item model
// tester's complaints.

#include "document/MultitrackModel.h"
#include "support/MltTestEnv.h"

#include <QAbstractItemModelTester>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <mlt++/Mlt.h>
#include <vector>

// Readable failures for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
// Both overloads stay in the global namespace beside the Qt types, because GoogleTest finds
// PrintTo by argument-dependent lookup.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& text : list) {
        PrintTo(text, os);
        *os << ' ';
    }
    *os << '}';
}

namespace fenra::test {

// A colour clip with its source length, or a blank (null colour) of `out` + 1 frames.
struct Piece
{
    // Null is what fill tests to tell a gap from a clip.
    const char* color = nullptr;
    int in = 0;
    // Inclusive: in 10 and out 19 play ten frames.
    int out = 0;
    // Frames in the whole source, beyond the part played, which leaves material on either side for
    // trimming.
    int length = 200;
};

inline Piece clip(const char* color, int in, int out, int length = 200)
{
    return Piece{color, in, out, length};
}

// blank(10) stores out 9, since MLT's blank call takes the last frame's index and not a count.
inline Piece blank(int frames)
{
    return Piece{nullptr, 0, frames - 1, 0};
}

inline std::unique_ptr<Mlt::Producer> colorProducer(Mlt::Profile& profile, const char* color,
                                                    int in, int out, int length = 200)
{
    auto producer = std::make_unique<Mlt::Producer>(profile, "color", color);
    // The length has to come first: set_in_and_out fits both points to the length the producer has
    // at that moment.
    producer->set("length", length);
    producer->set_in_and_out(in, out);
    return producer;
}

// Entries of a track: "red[0-49] _10 blue[5-9]"; blanks are "_" and their length.
inline QString describe(MultitrackModel& model, int track)
{
    Mlt::Playlist playlist = model.getTrackPlaylist(track);
    QStringList parts;
    for (int i = 0; i < playlist.count(); ++i) {
        // clip_info hands back a new object that the caller owns, hence the unique_ptr.
        std::unique_ptr<Mlt::ClipInfo> info(playlist.clip_info(i));
        // A transition prints as X and its length, so a mix of ten frames reads "X10".
        if (playlist.is_blank(i))
            parts << QStringLiteral("_%1").arg(info->frame_count);
        else if (model.isTransition(playlist, i))
            parts << QStringLiteral("X%1").arg(info->frame_count);
        else
            parts << QStringLiteral("%1[%2-%3]")
                         .arg(QString::fromUtf8(info->resource))
                         .arg(info->frame_in)
                         .arg(info->frame_out);
    }
    return parts.join(QLatin1Char(' '));
}

// The standard layout of a task: row 0 "V2" empty, row 1 "V1" the clip track.
struct Timeline
{
    // Declared before the model, which is given its address, so that it is destroyed after the
    // model.
    Mlt::Profile profile;
    MultitrackModel model;

    Timeline()
    {
        model.createOrsetProfile(&profile);
        model.createIfNeeded();
        model.addVideoTrack();
        // Inserting at row 0 pushes the track made just before down to row 1.
        model.insertTrack(0, VideoTrackType);
    }

    // Fills a track straight through MLT, before anyone watches the model.
    void fill(int track, const std::vector<Piece>& pieces)
    {
        // The wrapper refers to the track's own playlist, so edits made here change the model's
        // timeline.
        Mlt::Playlist playlist = model.getTrackPlaylist(track);
        playlist.clear();
        for (const Piece& piece : pieces) {
            if (!piece.color) {
                playlist.blank(piece.out);
                continue;
            }
            // The producer spans its whole source and append cuts in..out from it; the playlist
            // keeps its own reference, so the local one may go.
            auto producer = colorProducer(profile, piece.color, 0, piece.length - 1, piece.length);
            playlist.append(*producer, piece.in, piece.out);
        }
        // A track never stays without entries: filling with no pieces leaves one blank frame,
        // which describe shows as "_1".
        if (playlist.count() == 0)
            playlist.blank(0);
    }
};

// Every row notification and model signal, one line each, in order.
class SignalLog
{
public:
    explicit SignalLog(MultitrackModel& model)
    {
        // Child rows print as parent:row and top-level ones as top:row, so an insertion at clip 3
        // of track 1 reads "ins 1:3". Only a range's first row is written.
        auto row = [](const QModelIndex& parent, int first) {
            return parent.isValid() ? QStringLiteral("%1:%2").arg(parent.row()).arg(first)
                                    : QStringLiteral("top:%1").arg(first);
        };
        // With context as receiver, the connections end with the log, and no lambda runs on a
        // destroyed object.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context,
                         [this, row](const QModelIndex& p, int first, int) { lines << "ins " + row(p, first); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                         [this, row](const QModelIndex& p, int first, int) { lines << "rem " + row(p, first); });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &context,
                         [this, row](const QModelIndex& p, int first, int, const QModelIndex&, int to) {
                             lines << QStringLiteral("move %1>%2").arg(row(p, first)).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                         [this, row](const QModelIndex& index, const QModelIndex&, const QList<int>& roles) {
                             // Sorting a copy makes the text independent of the order the model
                             // lists roles in: 8 and 3 print as "3,8".
                             QList<int> sorted = roles;
                             std::sort(sorted.begin(), sorted.end());
                             QStringList names;
                             for (int role : sorted)
                                 names << QString::number(role);
                             lines << QStringLiteral("data %1 %2").arg(row(index.parent(), index.row()), names.join(','));
                         });
        QObject::connect(&model, &MultitrackModel::modified, &context, [this] { lines << "modified"; });
        QObject::connect(&model, &MultitrackModel::appended, &context,
                         [this](int t, int c) { lines << QStringLiteral("appended %1 %2").arg(t).arg(c); });
        QObject::connect(&model, &MultitrackModel::inserted, &context,
                         [this](int t, int c) { lines << QStringLiteral("inserted %1 %2").arg(t).arg(c); });
        QObject::connect(&model, &MultitrackModel::overWritten, &context,
                         [this](int t, int c) { lines << QStringLiteral("overWritten %1 %2").arg(t).arg(c); });
        QObject::connect(&model, &MultitrackModel::removing, &context, [this](Mlt::Service*) { lines << "removing"; });
        QObject::connect(&model, &MultitrackModel::seeked, &context,
                         [this](int position, bool seek) { lines << QStringLiteral("seeked %1 %2").arg(position).arg(seek); });
        QObject::connect(&model, &MultitrackModel::addFilter_sig, &context,
                         [this](int t, int c) { lines << QStringLiteral("addFilter %1 %2").arg(t).arg(c); });
    }

    // Empties the log as it returns it, so the next call holds only what came after.
    QStringList take()
    {
        QStringList result = lines;
        lines.clear();
        return result;
    }

    QStringList lines;

private:
    // Declared last and so destroyed first, which cuts the connections while lines still exists.
    QObject context;
};

// Runs QAbstractItemModelTester over a model and keeps what it complains about.
class ModelChecker
{
public:
    explicit ModelChecker(QAbstractItemModel* model)
    {
        complaints().clear();
        // The handler goes in before the tester is made, because the tester already checks the
        // model in its constructor.
        previous_ = qInstallMessageHandler(&ModelChecker::handler);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelChecker()
    {
        // The tester goes before the old handler returns, so nothing it reports escapes the list.
        // Checkers that overlap must end in reverse order of creation.
        tester_.reset();
        qInstallMessageHandler(previous_);
    }

    // The list outlives the checker and can still be read after it is gone, until another is
    // constructed.
    static QStringList& complaints()
    {
        static QStringList list;
        return list;
    }

private:
    // Static because Qt takes a plain function pointer. Messages of other categories are not
    // passed on to previous_ while a checker lives.
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && qstrcmp(context.category, "qt.modeltest") == 0)
            complaints() << message;
    }

    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

} // namespace fenra::test
