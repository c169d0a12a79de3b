// The two caption pages with many captions: the SRT page importing a file of
// 2,000 and of 50,000 captions, the draft page showing a draft of as many.
// Each case runs in a process of its own, so that its peak memory is its
// own; the open time is the time the window's thread is busy with it.

#include "BenchSupport.h"
#include "subtitles/CaptionEditVC.h"
#include "subtitles/DraftsInfo.h"
#include "subtitles/SRTQListWidget.h"
#include "subtitles/SrtCaptionTrMainVC.h"
#include "subtitles/SubtitleDialogs.h"
#include "subtitles/ToTranslationVC.h"
#include "support/AccountFixture.h"
#include "support/DraftFixture.h"
#include "ui_CaptionEditVC.h"
#include "ui_ToTranslationVC.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

using fenra::bench::Clock;
using fenra::bench::cpuSeconds;
using fenra::bench::peakMegabytes;
using fenra::bench::residentMegabytes;
using fenra::bench::seconds;

namespace {

QString captionText(int i)
{
    return i % 2 ? QStringLiteral("第%1句字幕,两个人在说话").arg(i + 1)
                 : QStringLiteral("Caption %1: where are we going tonight?").arg(i + 1);
}

QString stamp(qint64 ms)
{
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Drags the scroll bar from top to bottom in jumps of 50 pages, each jump
// bringing a fresh page of rows into sight; returns the mean milliseconds
// a jump keeps the window's thread busy.
double scrollJumps(QListWidget* list)
{
    QScrollBar* bar = list->verticalScrollBar();
    int jumps = 0;
    const auto start = Clock::now();
    for (int value = 0; value <= bar->maximum(); value += qMax(1, bar->pageStep() * 50), ++jumps) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        // Released editors go as they would in the window's event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return seconds(start) * 1000.0 / qMax(1, jumps);
}

// With FENRA_SCREENSHOT_DIR set (and a real display, e.g. under xvfb-run),
// the page scrolled to its middle row is saved there.
void saveMiddle(QWidget* page, QListWidget* list, const char* name)
{
    const QString dir = qEnvironmentVariable("FENRA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    list->scrollToItem(list->item(list->count() / 2), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    page->grab().save(dir + QStringLiteral("/%1_%2.png").arg(QLatin1String(name)).arg(list->count()));
}

struct Figures
{
    double prepare = 0;      // seconds to make the input (and, for a draft, to read it)
    double preparedMb = 0;   // resident memory then
    double open = 0;         // seconds the window's thread spends opening it
    double openCpu = 0;      // CPU seconds of that: the figure a loaded machine does not change
    double openedMb = 0;     // resident memory once open
    double jumpMs = 0;       // mean milliseconds of one jump of the scroll bar
};

void report(const char* page, int count, const Figures& f, QListWidget* list, int editors)
{
    std::printf("%-5s page, %6d captions: prepared in %5.2f s (%6.1f MB); opened in %5.3f s, %5.3f s CPU (%6.1f MB), %6d rows, "
                "%2d editors; a scroll-bar jump %5.1f ms; peak RSS %7.1f MB\n",
                page, count, f.prepare, f.preparedMb, f.open, f.openCpu, f.openedMb, list->count(), editors, f.jumpMs,
                peakMegabytes());
    std::fflush(stdout);
}

int srtCase(int count)
{
    fenra::test::AccountFixture account;
    QTemporaryDir dir;
    const auto prepareStart = Clock::now();
    const QString path = dir.filePath(QStringLiteral("captions.srt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray srt;
        for (int i = 0; i < count; ++i)
            srt += QStringLiteral("%1\r\n%2 --> %3\r\n%4\r\n\r\n")
                       .arg(i + 1)
                       .arg(stamp(qint64(i) * 2000), stamp(qint64(i) * 2000 + 1500), captionText(i))
                       .toUtf8();
        file.write(srt);
    }
    Figures figures;
    figures.prepare = seconds(prepareStart);
    figures.preparedMb = residentMegabytes();
    SubtitleDialogs::instance().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
        return path;
    };
    SubtitleDialogs::instance().message = [](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    };
    SrtCaptionTrMainVC page;
    page.resize(787, 697);
    page.show();
    QCoreApplication::processEvents();
    Ui_CaptionEditVC* ui = page.captionPage()->form();
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    page.captionPage()->add_srtFile_toObj();
    QCoreApplication::processEvents();
    figures.open = seconds(start);
    figures.openCpu = cpuSeconds() - cpuStart;
    figures.openedMb = residentMegabytes();
    figures.jumpMs = scrollJumps(ui->srt_widget);
    saveMiddle(&page, ui->srt_widget, "srt_page_middle");
    report("SRT", count, figures, ui->srt_widget, ui->srt_widget->editorCount());
    return ui->srt_widget->count() == count ? 0 : 1;
}

int draftCase(int count)
{
    fenra::test::AccountFixture account;
    fenra::test::DraftHome drafts;
    const auto prepareStart = Clock::now();
    QJsonArray materials;
    QJsonArray segments;
    for (int i = 0; i < count; ++i) {
        const QString material = QStringLiteral("M%1").arg(i);
        materials.append(fenra::test::jsonFormMaterial(material, captionText(i)));
        segments.append(fenra::test::captionSegment(QStringLiteral("S%1").arg(i), material, qint64(i) * 2000000,
                                                    1500000));
    }
    const QJsonObject entry = drafts.addDraft(
        QStringLiteral("many captions"),
        fenra::test::draftContent(materials, {fenra::test::draftTrack(QStringLiteral("T1"), QStringLiteral("text"),
                                                                      segments)}));
    auto info = std::make_shared<DraftsInfo>();
    info->setFromJson(entry);
    // Reading the draft is the draft reader's cost, counted as preparation.
    if (!info->readDraft()) {
        std::fprintf(stderr, "draft not read: %s\n", qPrintable(info->errorText));
        return 1;
    }
    Figures figures;
    figures.prepare = seconds(prepareStart);
    figures.preparedMb = residentMegabytes();
    ToTranslationVC page;
    page.resize(787, 697);
    page.show();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    page.setDraft(info);
    QCoreApplication::processEvents();
    figures.open = seconds(start);
    figures.openCpu = cpuSeconds() - cpuStart;
    figures.openedMb = residentMegabytes();
    SRTQListWidget* list = page.form()->srt_widget;
    figures.jumpMs = scrollJumps(list);
    saveMiddle(&page, list, "draft_page_middle");
    report("draft", count, figures, list, list->editorCount());
    return list->count() == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--case") == 0) {
        fenra::bench::BenchApp<QApplication> app(argc, argv);
        const int count = std::atoi(argv[3]);
        return std::strcmp(argv[2], "srt") == 0 ? srtCase(count) : draftCase(count);
    }
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const char* page : {"srt", "draft"})
        for (const char* count : {"2000", "50000"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--case"), QString::fromLatin1(page), QString::fromLatin1(count)});
            child.waitForFinished(-1);
            failures += child.exitCode() != 0 || child.exitStatus() != QProcess::NormalExit;
        }
    return failures;
}
