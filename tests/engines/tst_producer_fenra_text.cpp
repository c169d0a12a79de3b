/*
 * Builds the text producer directly through its C init function and checks the text it takes from
 * its argument, the drawn pixels, the layout, the decoding and the reuse of the drawn image. Each
 * test sets properties on a TextProducer, calls picture() to make a frame, and then reads the
 * pixels, the "meta.media" size or the shared image. The size and the shared image are read after
 * a picture() call, so that they belong to a finished drawing.
 */
#include "engines/producer_fenra_text.h"
#include "support/MltTestEnv.h"

#include <QImage>
#include <QTemporaryDir>
#include <QFile>
#include <QTextCodec>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>

namespace {

// Owns one producer and its profile. The profile is declared first, so it is built before the
// producer and destroyed after it.
struct TextProducer
{
    Mlt::Profile profile;
    std::unique_ptr<Mlt::Producer> producer;
    explicit TextProducer(const char* arg)
    {
        mlt_producer p = producer_qtext_init(profile.get_profile(), mlt_service_producer_type, nullptr,
                                             const_cast<char*>(arg));
        producer = std::make_unique<Mlt::Producer>(p);
        mlt_producer_close(p); // the wrapper holds its own reference
    }
    // The next frame's picture as RGBA, and its alpha plane.
    QImage picture(std::vector<uint8_t>* alpha = nullptr, int rescaleWidth = 0, int rescaleHeight = 0)
    {
        std::unique_ptr<Mlt::Frame> frame(producer->get_frame());
        // Both rescale values have to be given together; only the width decides whether they are
        // set. Otherwise the producer picks its own size.
        if (rescaleWidth > 0) {
            frame->set("rescale_width", rescaleWidth);
            frame->set("rescale_height", rescaleHeight);
        }
        mlt_image_format format = mlt_image_rgba;
        int w = 0, h = 0;
        const uint8_t* image = frame->get_image(format, w, h);
        if (!image || format != mlt_image_rgba)
            return {};
        if (alpha) {
            // MLT hands out a separate alpha plane only for YUV images; read it raw.
            int size = 0;
            const auto* a = static_cast<const uint8_t*>(frame->get_data("alpha", size));
            // One byte per pixel is required, so callers can index the plane with y * width + x. A
            // null image reports the failure.
            if (!a || size != w * h)
                return {};
            alpha->assign(a, a + size);
        }
        // Copies the pixels out, because the frame that owns them is released on return.
        return QImage(image, w, h, w * 4, QImage::Format_RGBA8888).copy();
    }
    int mediaWidth() { return producer->get_int("meta.media.width"); }
    int mediaHeight() { return producer->get_int("meta.media.height"); }
    // Borrowed from the producer: don't delete it. It is read here only after a picture has been
    // drawn.
    QImage* shared() { return static_cast<QImage*>(producer->get_data("_qimg")); }
};

TEST(TextProducer, ArgumentsGiveTheText)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("caption.txt"));
    {
        // The inner scope closes the file, so its content is written out before the producer reads
        // it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("From a file\nsecond line\n");
    }
    // Larger than any caption: left unread rather than loaded whole.
    const QString huge = dir.filePath(QStringLiteral("huge.txt"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(64) * 1024 * 1024));
    }
    struct Case {
        QByteArray arg;
        const char* text;
    };
    // After a "+" the argument is the text itself: folder and extension are dropped and "~"
    // becomes a line break. Without it the argument is a file to read, whose final line break is
    // removed; a missing or oversized file gives the default text.
    const Case cases[] = {
        {"+Hello~World.txt", "Hello\nWorld"},
        {"foo/+Bye.txt", "Bye"},
        {"+No extension", "No extension"},
        {file.toUtf8(), "From a file\nsecond line"},
        {dir.filePath(QStringLiteral("missing.txt")).toUtf8(), "Tessam"},
        {huge.toUtf8(), "Tessam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg.constData());
        TextProducer t(c.arg.constData());
        ASSERT_TRUE(t.producer->is_valid());
        EXPECT_STREQ(t.producer->get("text"), c.text);
        EXPECT_STREQ(t.producer->get("resource"), c.arg.constData());
    }
    TextProducer none(nullptr);
    EXPECT_STREQ(none.producer->get("text"), "Tessam");
}

TEST(TextProducer, RendersTheTextWithAlpha)
{
    TextProducer t("+Fenra.txt");
    t.producer->set("fgcolour", "0xff0000ff");
    std::vector<uint8_t> alpha;
    const QImage image = t.picture(&alpha);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), t.mediaWidth());
    EXPECT_EQ(image.height(), t.mediaHeight());
    int opaque = 0, red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            EXPECT_EQ(c.alpha(), alpha[size_t(y) * image.width() + x]);
            // Only fully opaque pixels are counted, since the smoothed glyph edges have partial
            // alpha. Each of them must also be red, so the two counts have to match.
            if (c.alpha() == 255) {
                ++opaque;
                red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        }
    // Glyphs in the foreground colour on a transparent ground.
    EXPECT_GT(opaque, 100);
    EXPECT_EQ(red, opaque);
    EXPECT_EQ(alpha[0], 0);
}

TEST(TextProducer, LayoutOfLinesAndAlignment)
{
    TextProducer one("+A.txt");
    one.picture();
    TextProducer three("+A~~B.txt"); // an empty line counts
    three.picture();
    const int offset = 0; // outline 0, pad 0
    // Takes the fixed 2 pixels and the margins off the height to get one line. If a line is L
    // high, one line gives L + 2 and three give 3L + 2.
    const int line = one.mediaHeight() - 2 - 2 * offset;
    EXPECT_GT(line, 0);
    EXPECT_EQ(three.mediaHeight() - 2 - 2 * offset, 3 * line);

    TextProducer empty("+.txt");
    empty.producer->set("pad", 3);
    empty.producer->set("outline", 4);
    empty.picture();
    // Without text only the margins remain: half the outline plus the pad on each side, so 2 * (2
    // + 3) = 10.
    EXPECT_EQ(empty.mediaWidth(), 2 * (4 / 2 + 3));

    // The short line sits left, centred or right under the long one.
    auto shortLineLeft = [](const char* align) {
        TextProducer t("+iiiiiiiiiiiiiiiiii~W.txt");
        t.producer->set("align", align);
        std::vector<uint8_t> alpha;
        const QImage image = t.picture(&alpha);
        // Splits the picture into its two lines so that only the lower one is scanned. The letter
        // "i" has no descender, so the long line leaves no ink there. If nothing is found, left
        // stays at the image width.
        const int lineHeight = (image.height() - 2) / 2;
        int left = image.width();
        for (int y = lineHeight; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (alpha[size_t(y) * image.width() + x] > 128)
                    left = std::min(left, x);
        return std::make_pair(left, image.width());
    };
    const auto [leftAligned, width] = shortLineLeft("left");
    const auto centred = shortLineLeft("Center").first;
    const auto right = shortLineLeft("r").first;
    EXPECT_LT(leftAligned, width / 8);
    // Centring halves the free space, so the steps from left to centre and from centre to right
    // must be equal, give or take rounding.
    EXPECT_NEAR(centred - leftAligned, right - centred, 2);
    EXPECT_GT(right, width * 3 / 5);
}

TEST(TextProducer, TheEncodingDecodesTheText)
{
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    const QString caption = QStringLiteral("去除字幕");
    // The width stands in for the decoded text: equal text gives equal width. The four characters
    // take 8 bytes in GBK and 12 in UTF-8, so the wrong decoder yields other glyphs.
    auto widthOf = [](const QByteArray& bytes, const char* encoding) {
        TextProducer t(nullptr);
        t.producer->set("text", bytes.constData());
        t.producer->set("encoding", encoding);
        t.picture();
        return t.mediaWidth();
    };
    const int utf8 = widthOf(caption.toUtf8(), "UTF-8");
    EXPECT_EQ(widthOf(gbk->fromUnicode(caption), "GBK"), utf8);
    EXPECT_NE(widthOf(gbk->fromUnicode(caption), "UTF-8"), utf8);
}

TEST(TextProducer, ThePictureIsDrawnOncePerLayoutAndSize)
{
    TextProducer t("+Cached.txt");
    t.picture();
    // QImage gives changed or newly made content another cache key, so an equal key shows that the
    // picture was not drawn again.
    const qint64 first = t.shared()->cacheKey();
    t.picture();
    EXPECT_EQ(t.shared()->cacheKey(), first) << "same layout and size: no new drawing";

    const QImage scaled = t.picture(nullptr, t.mediaWidth() * 2, t.mediaHeight() * 2);
    EXPECT_EQ(scaled.width(), t.mediaWidth() * 2);
    EXPECT_NE(t.shared()->cacheKey(), first);

    t.producer->set("text", "Changed");
    // Taken after the text is set but before the next frame, so the key is still that of the old
    // drawing; picture() then has to replace it.
    const qint64 before = t.shared()->cacheKey();
    t.picture();
    EXPECT_NE(t.shared()->cacheKey(), before);
}

} // namespace
