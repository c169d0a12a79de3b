// Outside editors' drafts at scale: reading a draft of 2,000 and of 100,000
// caption segments into its caption blocks and writing the translation
// back, listing an index of 2,000 and of 100,000 drafts on the draft list
// page, densely written drafts, caption contents, names and paths at and
// beyond their bounds, and the densest index within its bounds listed with
// its covers and a draft opened from it. Each runs in a process of its own,
// so that its peak memory is its own; the drafts are made beforehand by the
// tests' one helper.

#include "BenchSupport.h"
#include "subtitles/DraftFile.h"
#include "subtitles/DraftIndex.h"
#include "subtitles/DraftsInfo.h"
#include "subtitles/JianyingDraftListCell.h"
#include "subtitles/SubtitlesTrQWidget.h"
#include "subtitles/ToTranslationVC.h"
#include "support/DraftFixture.h"
#include "ui_SubtitlesTrQWidget.h"

#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <cstdio>

using fenra::bench::Clock;
using fenra::bench::seconds;
using namespace fenra::test;

namespace {

// The peak of this process image: getrusage's maximum would carry the
// parent's from before the exec.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

int readAndWrite(const QString& path, int segments)
{
    DraftsInfo entry;
    entry.draft_name = QStringLiteral("Long");
    entry.draft_json_file = path;
    const double megabytes = QFileInfo(path).size() / 1048576.0;
    const auto start = Clock::now();
    if (!entry.readDraft()) {
        std::printf("%s\n", qPrintable(entry.errorText));
        return 1;
    }
    const double read = seconds(start);
    const double readPeak = peakMegabytes();
    entry.video_sub.setTranslate_languages(QStringLiteral("zh"));
    for (My_sub_ok& block : entry.video_sub.sub_list)
        block.translations.insert(QStringLiteral("zh"), QStringLiteral("译") + block.text);
    const auto writeStart = Clock::now();
    if (!entry.draft.saveDraft(entry.video_sub, 1)) {
        std::printf("%s\n", qPrintable(entry.draft.errorText));
        return 1;
    }
    std::printf("draft of %6d segments (%6.1f MB): read %6.2f s, peak %6.0f MB; written %6.2f s, peak %6.0f MB\n",
                segments, megabytes, read, readPeak, seconds(writeStart),
                peakMegabytes());
    return 0;
}

// The index listed on the page. Of an index of many drafts: down to the end
// and back. Of the densest index within its bounds: its rows' covers shown
// (every one the costliest cover within the cover's bounds), then the draft
// of row 0 opened.
int listIndex(int argc, char** argv, int drafts, bool densest)
{
    // No MLT here: the page needs widgets only.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const auto start = Clock::now();
    SubtitlesTrQWidget page;
    page.resize(683, 682);
    page.show();
    QListWidget* list = page.form()->listWidget;
    if (!QTest::qWaitFor([&] { return list->count() == drafts; }, 600000)) {
        std::printf("the list shows %d rows, not %d\n", list->count(), drafts);
        return 1;
    }
    const double listed = seconds(start);
    if (!densest) {
        // Down to the end and back, a page at a time, as a user scrolling.
        const auto scrollStart = Clock::now();
        list->scrollToBottom();
        QCoreApplication::processEvents();
        list->scrollToTop();
        QCoreApplication::processEvents();
        std::printf("index of %6d drafts: listed in %6.2f s, to the end and back %5.2f s, peak %6.0f MB\n", drafts,
                    listed, seconds(scrollStart), peakMegabytes());
        return 0;
    }
    const auto coversShown = [&] {
        for (int r = 0; r < list->count(); ++r)
            if (auto* cell = qobject_cast<JianyingDraftListCell*>(list->itemWidget(list->item(r))))
                if (cell->coverPending())
                    return false;
        return true;
    };
    if (!QTest::qWaitFor(coversShown, 600000)) {
        std::printf("the covers were not shown\n");
        return 1;
    }
    const double shown = seconds(start);
    const double listPeak = peakMegabytes();
    const auto openStart = Clock::now();
    page.toTranslationVC(0);
    if (!page.translationPage()) {
        std::printf("the draft did not open\n");
        return 1;
    }
    std::printf("densest index within its bounds (%d drafts, %.1f MB): listed in %5.2f s, covers shown in %5.2f s, "
                "peak %5.0f MB; a draft of %lld captions opened in %5.2f s, peak %5.0f MB\n",
                drafts, QFileInfo(DraftIndex::indexPath(0)).size() / 1048576.0, listed, shown, listPeak,
                qint64(page.translationPage()->draft()->video_sub.sub_list.size()), seconds(openStart),
                peakMegabytes());
    return 0;
}

// Densely written files at and beyond the counts: how long the reading
// takes, the peak, and what came of it.
int readDense(const QString& kind, const QString& path, const QString& label)
{
    const double megabytes = QFileInfo(path).size() / 1048576.0;
    const auto start = Clock::now();
    QString outcome;
    if (kind == QLatin1String("denseindex")) {
        QList<DraftsInfo> entries;
        QString reason;
        const DraftIndex::Status status = DraftIndex::readFile(path, &entries, &reason);
        outcome = status == DraftIndex::Status::Read ? QStringLiteral("%1 drafts").arg(entries.size()) : reason;
    } else {
        DraftsInfo entry;
        entry.draft_json_file = path;
        outcome = entry.readDraft() ? QStringLiteral("%1 blocks").arg(entry.video_sub.sub_list.size()) : entry.errorText;
    }
    std::printf("%-44s (%6.1f MB): %6.2f s, peak %5.0f MB: %s\n", qPrintable(label), megabytes, seconds(start),
                peakMegabytes(), qPrintable(outcome.section(QLatin1Char(':'), 0, 0)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && QByteArray(argv[1]).startsWith("dense")) {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        return readDense(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                         QString::fromLocal8Bit(argv[4]));
    }
    if (argc == 4 && QByteArray(argv[1]) == "draft") {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        return readAndWrite(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    if (argc == 3 && (QByteArray(argv[1]) == "index" || QByteArray(argv[1]) == "denselist"))
        return listIndex(argc, argv, QByteArray(argv[2]).toInt(), QByteArray(argv[1]) == "denselist");

    QCoreApplication app(argc, argv);
    DraftHome home; // HOME of the runs below
    int failed = 0;
    const auto run = [&](const QStringList& arguments) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        child.waitForFinished(-1);
        failed += child.exitCode() != 0 || child.exitStatus() != QProcess::NormalExit;
    };
    for (const int segments : {2000, 100000}) {
        const QJsonObject entry = home.addDraft(QStringLiteral("Long"), manySegmentDraft(segments), QSize());
        run({QStringLiteral("draft"), entry.value(QLatin1String("draft_json_file")).toString(),
             QString::number(segments)});
    }
    const QJsonObject one = home.addDraft(QStringLiteral("one"), twoCaptionTrackDraft());
    for (const int drafts : {2000, 100000}) {
        QJsonArray entries;
        for (int i = 0; i < drafts; ++i) {
            QJsonObject entry = one;
            entry.insert(QLatin1String("draft_name"), QStringLiteral("draft %1").arg(i));
            entries.append(entry);
        }
        home.writeIndex(0, entries);
        run({QStringLiteral("index"), QString::number(drafts)});
    }

    // Dense files: "{}" drafts and segments, "[0]" arrays and "0" values.
    const auto dense = [&](const char* kind, const QString& label, const QByteArray& text) {
        const QString path = QDir(home.home()).filePath(QStringLiteral("dense.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            return;
        file.close();
        run({QString::fromLatin1(kind), path, QString(), label});
        QFile::remove(path);
    };
    const auto index = [](qsizetype n) { return "{\"all_draft_store\": [" + denseList("{}", n) + "]}"; };
    dense("denseindex", QStringLiteral("index, {} drafts at the bound"), index(DraftFile::kIndexEntryBound));
    dense("denseindex", QStringLiteral("index, 1,000,000 {} drafts"), index(1000000));
    dense("denseindex", QStringLiteral("index, 120 MB of {} drafts"), index(40000000));
    dense("denseindex", QStringLiteral("index, 120 MB of ["), QByteArray(120 << 20, '['));
    const QByteArray track = R"({"tracks": [{"type": "text", "segments": [)";
    const auto segments = [&](qsizetype n) { return track + denseList("{}", n) + "]}]}"; };
    dense("densedraft", QStringLiteral("draft, {} segments at the bound"), segments(DraftFile::kSegmentBound));
    dense("densedraft", QStringLiteral("draft, 1,000,000 {} segments"), segments(1000000));
    dense("densedraft", QStringLiteral("draft, 90 MB of {} segments"), segments(30000000));
    const QByteArray oneSegment = track + "{}]}], \"x\": [";
    dense("densedraft", QStringLiteral("draft, [0] arrays at the bound"),
          oneSegment + denseList("[0]", DraftFile::kContainerBound - 10) + "]}");
    dense("densedraft", QStringLiteral("draft, 0 values at the bound"),
          oneSegment + denseList("0", DraftFile::kValueBound - 10) + "]}");
    dense("densedraft", QStringLiteral("draft, [0,0,0,0,0,0,0] arrays at the bounds"),
          oneSegment + denseList("[0,0,0,0,0,0,0]", DraftFile::kValueBound / 8 - 10) + "]}");
    dense("densedraft", QStringLiteral("draft, 250 MB of 0 values"), oneSegment + denseList("0", 125000000) + "]}");
    // The JSON inside a caption's content, and a draft's name in the index.
    dense("densedraft", QStringLiteral("draft, caption content 0 values at the bound"),
          denseCaptionContentDraft(denseList("0", DraftFile::kValueBound - 3)));
    dense("densedraft", QStringLiteral("draft, 254 MB caption content of 0 values"),
          denseCaptionContentDraft(denseList("0", 127000000)));
    dense("densedraft", QStringLiteral("draft, 200 MB caption content of [] arrays"),
          denseCaptionContentDraft(denseList("[]", 70000000)));
    const auto named = [](qsizetype length) {
        return "{\"all_draft_store\": [{\"draft_name\": \"" + QByteArray(length, 'n') + "\"}]}";
    };
    dense("denseindex", QStringLiteral("index, a name at the bound"), named(DraftFile::kNameBound));
    dense("denseindex", QStringLiteral("index, a 120 MB name"), named(120 << 20));
    const auto withPath = [](const char* key, qsizetype length) {
        return "{\"all_draft_store\": [{\"" + QByteArray(key) + "\": \"" + QByteArray(length, 'p') + "\"}]}";
    };
    dense("denseindex", QStringLiteral("index, a content path at the bound"), withPath("draft_json_file", DraftFile::kPathBound));
    dense("denseindex", QStringLiteral("index, a 120 MB content path"), withPath("draft_json_file", 120 << 20));
    dense("denseindex", QStringLiteral("index, a 120 MB cover path"), withPath("draft_cover", 120 << 20));

    // The densest index within its bounds: as many drafts as allowed, every
    // one with a name at its bound and paths filling the rest of the
    // index's bytes, every cover the costliest within its bounds (a PNG of
    // the most pixels allowed, decoded whole), every draft of 100,000
    // captions.
    const QString coverPath = QDir(home.home()).filePath(QStringLiteral("cover.png"));
    for (int noise = 64; noise >= 1; noise /= 2) {
        const int side = 4096;
        QImage cover(side, side, QImage::Format_RGB32);
        quint32 seed = 1;
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(cover.scanLine(y));
            for (int x = 0; x < side; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int n = int(seed >> 24) % noise;
                line[x] = qRgb((x / 16 + n) & 255, (y / 16 + n) & 255, ((x + y) / 32 + n) & 255);
            }
        }
        cover.save(coverPath, "PNG");
        if (QFileInfo(coverPath).size() <= DraftFile::kCoverBound)
            break;
    }
    const QString draftPath =
        home.addDraft(QStringLiteral("dense"), manySegmentDraft(100000), QSize()).value(QLatin1String("draft_json_file")).toString();
    {
        const qsizetype drafts = DraftFile::kIndexEntryBound;
        const QByteArray name(DraftFile::kNameBound, 'n');
        const auto entryWith = [&](const QByteArray& cover) {
            return "{\"draft_name\": \"" + name + "\", \"draft_json_file\": \"" + QFile::encodeName(draftPath)
                   + "\", \"draft_cover\": \"" + cover
                   + "\", \"draft_timeline_materials_size\": 9223372036854775807, \"tm_duration\": "
                     "9223372036854775807, \"tm_draft_modified\": 1700000000000000},";
        };
        // The rest of the index's bytes go into the cover's path, as "/."
        // steps that still name the same file.
        const QByteArray folder = QFile::encodeName(QFileInfo(coverPath).path());
        const qint64 room = (DraftFile::kIndexBound - 64) / drafts - entryWith(QFile::encodeName(coverPath)).size();
        QByteArray cover = folder;
        for (qint64 i = 0; i + 2 <= room && cover.size() + 12 < DraftFile::kPathBound; i += 2)
            cover += "/.";
        cover += "/cover.png";
        const QByteArray entry = entryWith(cover);
        QByteArray index = "{\"all_draft_store\": [";
        index.reserve(qsizetype(DraftFile::kIndexBound));
        for (qsizetype i = 0; i < drafts; ++i)
            index += entry;
        index.chop(1);
        index += "]}";
        home.writeIndexBytes(0, index);
        run({QStringLiteral("denselist"), QString::number(drafts)});
    }
    return failed;
}
