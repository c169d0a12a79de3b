// Copying analysis settings between tasks: the clipboard text, its checks
// (the clipboard is outside input), applying it, and the note texts.

#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/AnalysisPresets.h"
#include "workspace/AnalysisSettingsClip.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace clip = AnalysisSettingsClip;

namespace {

// Builds a task that has a picture size and nothing imported, which is enough for copying, reading
// and applying because these work on the task's own fields. The size matters: copyText puts it
// into the text, and frameSize gives it back for a comparison with the copied one.
std::unique_ptr<DraftContentObj> bareTask(int width, int height)
{
    auto task = std::make_unique<DraftContentObj>();
    task->profile.set_width(width);
    task->profile.set_height(height);
    return task;
}

// A stream written field by field, so that tests can break any field.
struct Payload
{
    // The kind copyText writes is 2. A record that nothing was read into has kind 0, so a text
    // claiming 0 has to be refused.
    qint32 kind = 2;
    // Exactly four finite numbers are accepted. The third is a half width and the fourth a half
    // height, so neither may be negative.
    QList<double> rect{0.5, 0.8, 0.4, 0.1};
    QSize size{640, 360};
    // Written before fastMode. The two are neighbours of the same type, so swapping them would
    // still give a readable stream with the modes exchanged.
    qint32 fullType = 0;
    qint32 fastMode = 1;
    // One key=value pair per line, the form presetFromText takes apart.
    QString preset = QStringLiteral("pixtype=2\nMask_Blur_size=7");

    // Writes the default payload as 112 bytes: 4 for the kind, 4 + 4 * 8 for the rectangle, 8 for
    // the size, 4 for each mode, and 4 + 26 * 2 for the preset, whose length counts UTF-16 bytes.
    // The cases that cut or extend the stream rely on this layout.
    QByteArray bytes() const
    {
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        out << kind << rect << size << fullType << fastMode << preset;
        return data;
    }
    QString text() const { return QString::fromLatin1(bytes().toBase64()); }
};

} // namespace

// Takes one task's settings through the text into another task. The modes 1 and 2 differ from each
// other and from the record's default of 0, so a lost or exchanged mode shows.
TEST(AnalysisSettingsClip, CopyThenPasteCarriesRectangleModesAndPreset)
{
    auto source = bareTask(640, 360);
    source->cropRect = {0.4, 0.85, 0.3, 0.1};
    source->analyseSubRecModeType = 1;
    source->analysefullType = 2;
    Mlt::Properties preset;
    preset.set("pixtype", 2);
    preset.set("Mask_Blur_size", "9");
    // The preset's name is stored as one more property of the preset, so it travels in the same
    // text and storedName finds it on the target.
    preset.set(AnalysisPresets::fileNameKey, "我的预设");
    AnalysisPresets::store(*source, preset);

    const QString text = clip::copyText(*source);
    // Changing the source after the copy changes nothing pasted.
    source->cropRect[0] = 0.1;

    MyClipData data;
    ASSERT_EQ(clip::read(text, data), clip::Read::Ok);
    EXPECT_EQ(data.kind, 2);
    EXPECT_EQ(data.videoSize, QSize(640, 360));

    // The target has another picture size on purpose. The rectangle arrives with its numbers
    // unchanged, 0.4 staying 0.4, and apply does not refuse the difference; comparing sizes is
    // left to the caller.
    auto target = bareTask(1920, 1080);
    clip::apply(data, *target);
    EXPECT_EQ(target->cropRect, (QList<double>{0.4, 0.85, 0.3, 0.1}));
    EXPECT_EQ(target->analyseSubRecModeType, 1);
    EXPECT_EQ(target->analysefullType, 2);
    auto pasted = AnalysisPresets::stored(*target);
    EXPECT_EQ(pasted->get_int("pixtype"), 2);
    EXPECT_STREQ(pasted->get("Mask_Blur_size"), "9");
    EXPECT_EQ(AnalysisPresets::storedName(*target), "我的预设");
    // The size compared is each task's own picture size.
    EXPECT_NE(clip::frameSize(*target), data.videoSize);
}

// Breaks one thing at a time in a payload that is otherwise good. The read of the untouched
// payload at the end shows that each refusal comes from the change and not from the payload
// itself.
TEST(AnalysisSettingsClip, ForeignTextsAreRefusedAndChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        QString text;
        clip::Read expected;
    };
    QList<Case> cases;
    cases.append({"empty", QString(), clip::Read::Empty});
    cases.append({"plain text", QStringLiteral("hello, world"), clip::Read::Foreign});
    cases.append({"not base64", QStringLiteral("@@@@####"), clip::Read::Foreign});
    // Valid base64, but it decodes to 8 bytes, fewer than the fields before the preset need.
    cases.append({"base64 of a word", QString::fromLatin1(QByteArray("subtitle").toBase64()), clip::Read::Foreign});
    Payload p;
    const QByteArray good = p.bytes();
    // Removes the last two characters of the preset and half of the one before, while the length
    // in front still promises all 52 bytes.
    cases.append({"short stream", QString::fromLatin1(good.left(good.size() - 5).toBase64()), clip::Read::Foreign});
    // The whole record is there and two bytes follow it, so reading every field well is not
    // enough: the data must also end where the record ends.
    cases.append({"trailing bytes", QString::fromLatin1((good + "xx").toBase64()), clip::Read::Foreign});
    Payload kind0 = p;
    kind0.kind = 0;
    cases.append({"kind 0", kind0.text(), clip::Read::Foreign});
    Payload nanRect = p;
    // NaN compares false with any bound, so a check written only as "too small or too large" would
    // let it through.
    nanRect.rect[1] = nan;
    cases.append({"NaN in the rectangle", nanRect.text(), clip::Read::Foreign});
    Payload infRect = p;
    infRect.rect[2] = inf;
    cases.append({"infinite half width", infRect.text(), clip::Read::Foreign});
    Payload shortRect = p;
    // The stream itself is sound here, its count saying three and three numbers following, so just
    // a check of the count can refuse it.
    shortRect.rect = {0.5, 0.5, 0.1};
    cases.append({"three numbers", shortRect.text(), clip::Read::Foreign});
    Payload negative = p;
    negative.rect[3] = -0.2;
    cases.append({"negative half height", negative.text(), clip::Read::Foreign});
    Payload mode = p;
    mode.fastMode = 7;
    cases.append({"fast mode 7", mode.text(), clip::Read::Foreign});
    Payload full = p;
    full.fullType = -3;
    cases.append({"full type -3", full.text(), clip::Read::Foreign});
    Payload huge = p;
    huge.size = QSize(100000, 100000);
    cases.append({"absurd size", huge.text(), clip::Read::Foreign});
    Payload none = p;
    // QSize(0, 0) counts as valid in Qt, where only negative sides are invalid, so isValid() alone
    // would accept it.
    none.size = QSize(0, 0);
    cases.append({"no size", none.text(), clip::Read::Foreign});
    // A rectangle count and a text length far beyond the bytes given: refused
    // without allocating them.
    QByteArray bigCount;
    {
        QDataStream out(&bigCount, QIODevice::WriteOnly);
        // The count promises 2147483647 doubles, about 16 GiB, and two follow.
        out << qint32(2) << quint32(0x7fffffff) << 0.5 << 0.5;
    }
    cases.append({"huge rectangle count", QString::fromLatin1(bigCount.toBase64()), clip::Read::Foreign});
    // Takes off the preset's 52 bytes and its 4-byte length, leaving the 56 bytes up to and
    // including fastMode.
    QByteArray bigText = good.left(good.size() - int(p.preset.size() * 2) - 4);
    {
        // Append makes the new length follow the fields kept above; without it the writing would
        // start at the front and overwrite the kind.
        QDataStream out(&bigText, QIODevice::WriteOnly | QIODevice::Append);
        // The length is even, as a count of UTF-16 bytes must be, so it is its size that is wrong
        // and not its form. One character follows it.
        out << quint32(0x7ffffff0) << quint16(0x41);
    }
    cases.append({"huge preset length", QString::fromLatin1(bigText.toBase64()), clip::Read::Foreign});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = bareTask(640, 360);
        const QList<double> before = task->cropRect;
        // A fresh record for each case: kind 0 and an empty rectangle afterwards mean that fields
        // read before the fault was found do not reach the caller.
        MyClipData data;
        const clip::Read result = clip::read(c.text, data);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(data.kind, 0);
        EXPECT_TRUE(data.cropRect.isEmpty());
        EXPECT_EQ(task->cropRect, before);
        EXPECT_FALSE(clip::refusal(result).isEmpty());
    }
    EXPECT_EQ(clip::refusal(clip::Read::Empty), "粘贴板没有内容");
    EXPECT_EQ(clip::refusal(clip::Read::Foreign), "粘贴板内容格式不正确！请从新复制");

    MyClipData data;
    EXPECT_EQ(clip::read(p.text(), data), clip::Read::Ok);
}

// Pins the exact texts, line breaks included, since the batch list shows them as they come.
TEST(AnalysisSettingsClip, NoteTextsCarryRealLineBreaks)
{
    EXPECT_EQ(clip::copyNote(1), "拷贝完成");
    EXPECT_EQ(clip::copyNote(2), "拷贝完成");
    // The hint that only the first item was copied comes with 3; with 2 the note is still the
    // plain one.
    EXPECT_EQ(clip::copyNote(3), "拷贝完成\n 仅拷贝选中的第一项");
    // The row is passed counted from 0 and shown from 1, so 2 becomes "3". The name is cut to its
    // first six characters, and the copied size stands before the video's own. The line ends in
    // its own break, so several can be joined for pasteWarning.
    EXPECT_EQ(clip::sizeMismatchLine(2, QStringLiteral("一个很长的视频名字.mp4"), QSize(640, 360), QSize(1920, 1080)),
              "3  一个很长的视...  模板：640x360  视频：1920x1080 \n");
    EXPECT_EQ(clip::pasteWarning(QStringLiteral("x\n")), "粘贴完成\n以下视频尺寸不一致！可能导致错位\nx\n");
}

TEST(AnalysisSettingsClip, DefaultRecordAndPresetText)
{
    MyClipData data;
    EXPECT_EQ(data.kind, 0);
    EXPECT_TRUE(data.cropRect.isEmpty());
    // A default QSize is -1 x -1, so a record without a size can be told from one with a size.
    EXPECT_FALSE(data.videoSize.isValid());
    EXPECT_EQ(data.analysefullType, 0);
    EXPECT_EQ(data.analyseSubRecModeType, 0);
    EXPECT_TRUE(data.presetProperties.isEmpty());

    Mlt::Properties preset;
    // Each line is split at its first "=", so "b=x=y" gives b the value "x=y". A line with no key
    // and a line with no "=" are dropped, which leaves two properties of four lines.
    clip::presetFromText(QStringLiteral("a=1\nb=x=y\n=skip\nnoequals"), preset);
    EXPECT_EQ(preset.count(), 2);
    EXPECT_STREQ(preset.get("b"), "x=y");
    EXPECT_EQ(clip::presetText(preset), "a=1\nb=x=y");
}

// A preset pasted with 粘贴属性 or loaded from a preset file reaches the task
// as a project can hold it: a vertical tab becomes a line break, other
// control characters go. The tasks save and open again with it.
TEST(AnalysisSettingsClip, PastedAndLoadedPresetsAreKeptAsAProjectHoldsThem)
{
    QTemporaryDir dir;
    // load() looks for a preset under presets and the service name inside the folder it is given,
    // so the test builds the same path.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("presets/") + AnalysisPresets::serviceName));
    {
        QFile file(dir.filePath(QStringLiteral("presets/") + AnalysisPresets::serviceName + "/copied\x01"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The literal is split before the 8 because a hex escape takes every hex digit that
        // follows: "\x0b8" would be one escape.
        file.write("pixtype=2\x01\nMask\x02_Blur_size=7\x0b" "8\n");
    }
    fenra::test::FixtureVideoSpec spec;
    spec.frames = 20;
    const QString video = fenra::test::FixtureVideo::make(spec);
    const struct
    {
        const char* name;
        std::function<void(DraftContentObj&)> enter;
        const char* presetName;
    } doors[] = {
        {"pasted",
         [](DraftContentObj& task) {
             Payload p;
             p.size = clip::frameSize(task);
             // The name goes in as a line of the preset text, with a control character at its end
             // that must be gone when storedName returns "mine".
             p.preset = QStringLiteral("pixtype=2\x01\nMask\x02_Blur_size=7\v8\n") + AnalysisPresets::fileNameKey
                 + QStringLiteral("=mine\x1f");
             MyClipData data;
             ASSERT_EQ(clip::read(p.text(), data), clip::Read::Ok);
             clip::apply(data, task);
         },
         "mine"},
        {"loaded",
         [&dir](DraftContentObj& task) {
             std::unique_ptr<Mlt::Properties> preset = AnalysisPresets::load(dir.path(), QStringLiteral("copied\x01"));
             ASSERT_TRUE(preset);
             AnalysisPresets::store(task, *preset);
         },
         "copied"},
    };
    std::vector<std::unique_ptr<DraftContentObj>> tasks;
    // Plain pointers for the save. They stay good while the vector above grows, since moving a
    // unique_ptr does not move its task.
    std::vector<DraftContentObj*> saved;
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        tasks.push_back(fenra::test::importTask(video));
        door.enter(*tasks.back());
        saved.push_back(tasks.back().get());
    }
    QString refusal;
    const auto read = fenra::test::savedAndReopened(saved, dir.filePath(QStringLiteral("p.fenrapro")), &refusal);
    ASSERT_EQ(read.size(), std::size(doors)) << refusal.toStdString();
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(doors[i].name);
        // Checks the task in memory as well as the reopened one: the text must be cleaned when it
        // is stored, not merely on its way through the file.
        for (DraftContentObj* task : {saved[i], read[i].get()}) {
            ASSERT_FALSE(task->isUnopened()) << task->getOutInfo();
            const std::unique_ptr<Mlt::Properties> preset = AnalysisPresets::stored(*task);
            EXPECT_STREQ(preset->get("pixtype"), "2");
            EXPECT_STREQ(preset->get("Mask_Blur_size"), "7\n8");
            EXPECT_EQ(AnalysisPresets::storedName(*task), doors[i].presetName);
        }
    }
}

// A preset pasted with 粘贴属性 or loaded from a preset file is weighed as
// the project save weighs the task beside the rest of its text: taken where
// the save would still write the task, refused one character past it with
// the reason, the task keeping its preset, rectangle and modes. Both stored
// the preset whatever the task held.
TEST(AnalysisSettingsClip, PresetsPastTheProjectBoundAreRefusedAndTheTaskKeepsItsSettings)
{
    fenra::test::FixtureVideoSpec spec;
    spec.frames = 20;
    const QString video = fenra::test::FixtureVideo::make(spec);
    const QString note(300000, QLatin1Char('n'));
    const struct
    {
        const char* name;
        // Returns the refusal, empty when the preset was taken.
        std::function<QString(DraftContentObj&)> enter;
    } doors[] = {
        {"pasted",
         [&note](DraftContentObj& task) {
             Payload p;
             p.size = clip::frameSize(task);
             p.rect = {0.1, 0.2, 0.3, 0.4};
             p.fullType = 2;
             p.preset = QStringLiteral("pixtype=3\nnote=") + note;
             MyClipData data;
             EXPECT_EQ(clip::read(p.text(), data), clip::Read::Ok);
             return clip::apply(data, task);
         }},
        {"loaded",
         [&note](DraftContentObj& task) {
             Mlt::Properties preset;
             preset.set("pixtype", "3");
             preset.set("note", note.toUtf8().constData());
             return AnalysisPresets::store(task, preset);
         }},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        auto task = fenra::test::importTask(video);
        Mlt::Properties mine;
        mine.set("pixtype", "1");
        AnalysisPresets::store(*task, mine);
        // The rest of the task's text: a long property of a filter.
        Mlt::Filter filter(task->profile, "brightness");
        filter.set_in_and_out(0, 19);
        task->model->playlistAddFilter(task->model->rowCount() - 1, filter);
        // Sets how much text the task holds, one byte per step, which lets the search below find
        // the bound to the character.
        const auto held = [&](int n) { filter.set("note", QByteArray(n, 'h').constData()); };
        // Where the save would still write the task holding the preset too.
        int bound = 0;
        {
            // Puts the long note into the stored preset just for the measurement. The preset
            // entered later has pixtype 3 where this one has 1, the same length, so the bound
            // found here holds for it exactly.
            const std::unique_ptr<Mlt::Properties> stored = AnalysisPresets::stored(*task);
            stored->set("note", note.toUtf8().constData());
            bound = fenra::test::largestSaved(*task, 1000, kMaxTaskText, held);
            // Back to the small preset, so that the task starts below its bound and the doors have
            // to bring the note in themselves.
            stored->clear("note");
        }
        ASSERT_GT(bound, 1000);

        held(bound + 1);
        const QList<double> rect = task->cropRect;
        const int fullType = task->analysefullType;
        const QString before = task->saveXML();
        const QString refusal = door.enter(*task);
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("任务的"))) << refusal.toStdString();
        EXPECT_TRUE(refusal.endsWith(QStringLiteral("，工程保存后将无法再打开"))) << refusal.toStdString();
        // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
        EXPECT_TRUE(task->saveXML() == before);
        EXPECT_EQ(task->cropRect, rect);
        EXPECT_EQ(task->analysefullType, fullType);
        EXPECT_STREQ(AnalysisPresets::stored(*task)->get("pixtype"), "1");

        // The same task and the same door with one character less: now the preset is taken, and
        // the save and reopening below prove that the bound was not drawn too wide.
        held(bound);
        EXPECT_EQ(door.enter(*task), QString());
        EXPECT_STREQ(AnalysisPresets::stored(*task)->get("pixtype"), "3");
        QTemporaryDir dir;
        QString saveRefusal;
        const auto read = fenra::test::savedAndReopened({task.get()}, dir.filePath(QStringLiteral("p.fenrapro")),
                                                        &saveRefusal);
        ASSERT_EQ(read.size(), 1u) << saveRefusal.toStdString();
        ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
        EXPECT_EQ(QString::fromUtf8(AnalysisPresets::stored(*read[0])->get("note")), note);
    }
}
