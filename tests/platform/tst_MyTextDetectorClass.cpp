// The text-detection library on its own: loading, argument checks and the
// text map of the real network on text drawn with OpenCV. Needs the models of
// scripts/fetch-models.sh in bin/ppOCRModel; without them these tests fail.

#include "platform/MyTextDetectorClass.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

std::string modelPath(const char* name)
{
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/ppOCRModel/") + QLatin1String(name))
        .toStdString();
}

struct Handle
{
    void* handle;
    ~Handle() { delete_MyTextDetectorClass(handle); }
};

void* load(bool binary, std::string* error)
{
    std::string path = modelPath("det.onnx");
    return createTextDetectorClass(&path, &binary, error, 0);
}

// A grey picture with two words in white, normalised as the detector expects.
std::vector<float> planesWithText(int height, int width, cv::Rect* textBox)
{
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(90, 110, 70));
    int baseline = 0;
    const std::string text = "Hello subtitles";
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 1.2, 3, &baseline);
    const cv::Point origin(30, height / 2 + size.height / 2);
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(255, 255, 255), 3, cv::LINE_AA);
    *textBox = cv::Rect(origin.x, origin.y - size.height, size.width, size.height);
    const float mean[3] = {0.485f, 0.456f, 0.406f};
    const float std[3] = {0.229f, 0.224f, 0.225f};
    std::vector<float> planes(size_t(3) * height * width);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) // planes are red, green, blue; the Mat is BGR
                planes[(size_t(c) * height + y) * width + x] =
                    float((image.at<cv::Vec3b>(y, x)[2 - c] / 255.0 - mean[c]) / std[c]);
    return planes;
}

// Share of map values above 0.5 inside and outside a box.
void textShares(const std::vector<float>& map, int width, const cv::Rect& box, double* inside, double* outside)
{
    size_t in = 0, inText = 0, out = 0, outText = 0;
    for (size_t i = 0; i < map.size(); ++i) {
        const cv::Point p(int(i % width), int(i / width));
        const bool text = map[i] > 0.5f;
        if (box.contains(p)) {
            ++in;
            inText += text;
        } else {
            ++out;
            outText += text;
        }
    }
    *inside = double(inText) / in;
    *outside = double(outText) / out;
}

} // namespace

TEST(TextDetectionLibrary, MissingOrUnreadableModelGivesAMessage)
{
    std::string error;
    bool binary = true;
    std::string missing = "/nonexistent/det.onnx";
    EXPECT_EQ(createTextDetectorClass(&missing, &binary, &error, 0), nullptr);
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    // Not a network at all, and a network that is not a detector.
    QTemporaryDir dir;
    const QString junkPath = dir.filePath(QStringLiteral("junk.onnx"));
    QFile junk(junkPath);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(1000, '\x07'));
    junk.close();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(modelPath("cls.onnx"))))
        << "run scripts/fetch-models.sh, then build";
    for (std::string path : {junkPath.toStdString(), modelPath("keys.txt"), modelPath("cls.onnx")}) {
        error.clear();
        EXPECT_EQ(createTextDetectorClass(&path, &binary, &error, 0), nullptr) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

TEST(TextDetectionLibrary, RejectsBadArguments)
{
    std::string error;
    Handle d{load(true, &error)};
    ASSERT_NE(d.handle, nullptr) << error << " (run scripts/fetch-models.sh, then build)";
    EXPECT_NE(*static_cast<void**>(d.handle), nullptr);

    std::vector<float> in(3 * 64 * 64, 0.0f), out(64 * 64, 7.0f), shortOut(64 * 63, 7.0f);
    EXPECT_EQ(run_MyTextDetectorClass(nullptr, &in, 64, 64, &out), -1);
    EXPECT_EQ(run_MyTextDetectorClass(d.handle, &in, 65, 64, &out), -1);  // input too small
    EXPECT_EQ(run_MyTextDetectorClass(d.handle, &in, 64, 64, &shortOut), -1);
    EXPECT_EQ(run_MyTextDetectorClass(d.handle, &in, 0, 64, &out), -1);
    EXPECT_EQ(run_MyTextDetectorClass(d.handle, nullptr, 64, 64, &out), -1);
    EXPECT_EQ(out, std::vector<float>(64 * 64, 7.0f)) << "nothing written";
    delete_MyTextDetectorClass(nullptr);
}

// The binary map is the probability map thresholded at 0.3, it marks the
// words, and it stays right when the input size changes between runs (also to
// sizes the network cannot take directly).
TEST(TextDetectionLibrary, TextMapMarksTheWords)
{
    std::string error;
    Handle binary{load(true, &error)};
    ASSERT_NE(binary.handle, nullptr) << error << " (run scripts/fetch-models.sh, then build)";
    Handle probability{load(false, &error)};
    ASSERT_NE(probability.handle, nullptr) << error;

    struct Size {
        int height, width;
    };
    for (const Size s : {Size{128, 448}, Size{96, 416}, Size{150, 470}, Size{128, 448}}) {
        SCOPED_TRACE(std::to_string(s.height) + "x" + std::to_string(s.width));
        cv::Rect box;
        std::vector<float> in = planesWithText(s.height, s.width, &box);
        std::vector<float> map(size_t(3) * s.height * s.width, -1.0f);
        std::vector<float> prob(size_t(s.height) * s.width, -1.0f);
        ASSERT_EQ(run_MyTextDetectorClass(binary.handle, &in, s.height, s.width, &map), 0);
        ASSERT_EQ(run_MyTextDetectorClass(probability.handle, &in, s.height, s.width, &prob), 0);

        for (size_t i = 0; i < prob.size(); ++i) {
            ASSERT_GE(prob[i], 0.0f);
            ASSERT_LE(prob[i], 1.0f);
            ASSERT_EQ(map[i], prob[i] > 0.3f ? 1.0f : 0.0f) << i;
        }
        EXPECT_EQ(map[prob.size()], -1.0f) << "only height x width values are written";

        double inside = 0, outside = 0;
        textShares(map, s.width, box, &inside, &outside);
        EXPECT_GT(inside, 0.3); // the map marks the shrunk core of the words
        EXPECT_LT(outside, 0.02);
    }
}
