/*
 * Turns a clip into shot boundaries in two stages: every frame is first read through MLT into
 * memory as packed RGB, then the whole list goes to the ONNX detector in one call. The detector
 * lives behind an untyped handle that loading replaces and the destructor frees. The caller's stop
 * and progress functions serve both stages, called directly while reading and through the two free
 * functions during detection.
 */
#include "engines/Analyse_Mlt_TransNetV2.h"

#include "platform/TransNetV2_onnx_strategy.h"

#include <QCoreApplication>
#include <QDebug>
#include <algorithm>
#include <iostream>
#include <memory>
#include <mlt++/Mlt.h>

namespace {
constexpr int kWidth = 48;
constexpr int kHeight = 27;

// Packs an MLT image as R, G, B bytes row by row. Without a consumer nothing
// converts formats, and the "affine" scaler answers in RGBA.
void appendRgb(std::vector<std::vector<unsigned char>>& frames, const uint8_t* image, mlt_image_format format,
               int width, int height)
{
    const size_t pixels = size_t(width) * height;
    if (format == mlt_image_rgb) {
        // The bytes are copied because the image belongs to an MLT frame that is released at the
        // end of each reading step.
        frames.emplace_back(image, image + pixels * 3);
    } else if (format == mlt_image_rgba) {
        std::vector<unsigned char> rgb(pixels * 3);
        // Drops every fourth byte, the alpha: pixel 1 is read from bytes 4 to 6 and lands in bytes
        // 3 to 5.
        for (size_t i = 0; i < pixels; ++i)
            std::copy_n(image + i * 4, 3, rgb.data() + i * 3);
        frames.push_back(std::move(rgb));
    }
}
} // namespace

bool my_stop_callback(void* user)
{
    auto* self = static_cast<Analyse_Mlt_TransNetV2*>(user);
    // With no callback set the answer is false, so detection runs on.
    return self && self->m_stop_callback && self->m_stop_callback();
}

void my_progress_callback(float p, void* user)
{
    auto* self = static_cast<Analyse_Mlt_TransNetV2*>(user);
    // Maps the detector's 0 to 1 onto the second half of the bar: 0.5 becomes 0.75.
    if (self && self->m_progress_callback)
        self->m_progress_callback(p * 0.5f + 0.5f);
}

Analyse_Mlt_TransNetV2::Analyse_Mlt_TransNetV2()
{
    initOnnx();
}

Analyse_Mlt_TransNetV2::Analyse_Mlt_TransNetV2(const std::string& modelPath)
{
    load(modelPath);
}

Analyse_Mlt_TransNetV2::~Analyse_Mlt_TransNetV2()
{
    delete_TransNetV2_onnx_strategy(m_transnet_obj);
}

void Analyse_Mlt_TransNetV2::initOnnx()
{
    load((QCoreApplication::applicationDirPath() + QStringLiteral("/models/SBDetection/SBDetection.onnx"))
             .toUtf8()
             .toStdString());
}

void Analyse_Mlt_TransNetV2::load(const std::string& modelPath)
{
    delete_TransNetV2_onnx_strategy(m_transnet_obj);
    std::string path = modelPath;
    bool flag = true;
    std::string error;
    m_transnet_obj = createTransNetV2_onnx_strategy(&path, &flag, &error, 0);
    // A handle alone is not enough: the first pointer stored in the object it refers to must be
    // set as well.
    m_ready = m_transnet_obj && *static_cast<void**>(m_transnet_obj) != nullptr;
    m_error = error;
    qDebug() << "fg:" << m_ready << QString::fromStdString(m_error);
}

void Analyse_Mlt_TransNetV2::setStopCallback(std::function<bool()> callback)
{
    m_stop_callback = std::move(callback);
}

void Analyse_Mlt_TransNetV2::setProgressCallback(std::function<void(float)> callback)
{
    m_progress_callback = std::move(callback);
}

std::vector<std::pair<int, int>> Analyse_Mlt_TransNetV2::processVideo(Mlt::Profile& profile, Mlt::Producer& producer,
                                                                      float threshold)
{
    Mlt::Filter affine(profile, "affine");
    if (affine.is_valid())
        affine.debug("Object");
    qDebug() << "滤镜是否可以用" << affine.is_valid();
    if (affine.is_valid()) {
        affine.set("transition.rect", "0/0:48x27 1");
        affine.set("transition.valign", "m");
        affine.set("transition.halign", "c");
        affine.set("transition.distort", 0);
        affine.set("transition.fill", 0);
        producer.attach(affine);
    }

    // The out point is inclusive, so n is the last index and not the count: in 10 and out 14 give
    // n = 4 and five frames, 0 to 4.
    const int n = producer.get_out() - producer.get_in();
    std::vector<std::vector<unsigned char>> frames;
    // A negative count cast to size_t would become a huge reservation, hence the floor of 0.
    frames.reserve(size_t(std::max(n + 1, 0)));
    for (int i = 0; i <= n; ++i) {
        if (m_stop_callback && m_stop_callback()) {
            std::cerr << "Inference stopped by user." << std::endl;
            break;
        }
        producer.seek(i);
        std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
        if (frame && frame->is_valid()) {
            mlt_image_format format = mlt_image_rgb;
            // Passed by reference: MLT may answer with another size, and the packing uses what
            // came back.
            int width = kWidth;
            int height = kHeight;
            const uint8_t* image = frame->get_image(format, width, height);
            if (image && width > 0 && height > 0)
                appendRgb(frames, image, format, width, height);
        }
        // A clip of one frame has n = 0 and reports 0.5 directly, avoiding a division by zero.
        if (m_progress_callback)
            m_progress_callback(n > 0 ? float(double(i) / n) * 0.5f : 0.5f);
    }

    std::vector<std::pair<int, int>> shots;
    // Without a model the result is empty, which isReady() tells apart from a clip without shots.
    if (!m_ready) {
        qDebug() << "分割对象为空";
        return shots;
    }
    TransNetV2_onnx_strategy_set_stop_callback(m_transnet_obj, my_stop_callback, this);
    TransNetV2_onnx_strategy_set_progress_callback(m_transnet_obj, my_progress_callback, this);
    run_TransNetV2_onnx_strategy(m_transnet_obj, &frames, threshold, &shots);
    qDebug() << shots;
    return shots;
}

std::vector<std::pair<int, int>> shotsWithin(const std::vector<std::pair<int, int>>& shots, size_t most)
{
    // A limit of 0 means no limit.
    if (most == 0 || shots.size() <= most)
        return shots;
    std::vector<std::pair<int, int>> kept(shots.begin(), shots.begin() + std::ptrdiff_t(most));
    // With most = 2, (0,9) (10,19) (20,29) becomes (0,9) (10,29); the maximum keeps the end from
    // moving backwards.
    for (size_t i = most; i < shots.size(); ++i)
        kept.back().second = std::max(kept.back().second, shots[i].second);
    return kept;
}
