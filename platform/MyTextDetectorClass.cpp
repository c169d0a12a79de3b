#include "platform/MyTextDetectorClass.h"

#include <cstdint>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

namespace {

// The DB detector's usual binarisation threshold.
constexpr float kTextThreshold = 0.3f;
// The network halves its input five times; other sizes are padded up to this.
constexpr int kStride = 32;
// Networks kept per input size (see ShapedNet).
constexpr size_t kKeptSizes = 3;

// OpenCV 4.6 fuses layers again when a loaded network meets a new input size,
// which spoils its output; fusion is worth a fifth of the time, so each input
// size gets its own network, built from the model bytes read once.
struct ShapedNet
{
    int height;
    int width;
    cv::dnn::Net net;
};

struct MyTextDetectorClass
{
    // First member: callers take a non-null first word as "usable".
    const std::vector<char>* model = nullptr;
    // The model's bytes, shared by every detector of the same file: each task
    // has a detector, and a batch holds hundreds of tasks.
    std::shared_ptr<const std::vector<char>> modelBytes;
    bool binaryMap = true;
    std::mutex lock; // one forward pass at a time: a Net is not reentrant
    std::list<ShapedNet> nets; // most recently used first
    std::vector<float> padded;
};

// Model files already read and found to run, by path.
std::mutex g_modelsLock;
std::map<std::string, std::weak_ptr<const std::vector<char>>> g_models;

int roundUpToStride(int n)
{
    return (n + kStride - 1) / kStride * kStride;
}

cv::dnn::Net& netFor(MyTextDetectorClass& d, int height, int width)
{
    for (auto it = d.nets.begin(); it != d.nets.end(); ++it) {
        if (it->height == height && it->width == width) {
            d.nets.splice(d.nets.begin(), d.nets, it);
            return d.nets.front().net;
        }
    }
    cv::dnn::Net net = cv::dnn::readNetFromONNX(d.model->data(), d.model->size());
    if (net.empty())
        throw std::runtime_error("empty network");
    d.nets.push_front({height, width, net});
    if (d.nets.size() > kKeptSizes)
        d.nets.pop_back();
    return d.nets.front().net;
}

// Forward pass on 3 planes of height x width; returns the 1 x 1 x H x W
// probability map of the padded size. Sizes that are not multiples of the
// stride are padded with zeros (the mean colour).
cv::Mat forward(MyTextDetectorClass& d, const float* planes, int height, int width)
{
    const int ph = roundUpToStride(height);
    const int pw = roundUpToStride(width);
    const float* data = planes;
    if (ph != height || pw != width) {
        d.padded.assign(size_t(3) * ph * pw, 0.0f);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < height; ++y)
                std::copy_n(planes + (size_t(c) * height + y) * width, width,
                            d.padded.data() + (size_t(c) * ph + y) * pw);
        data = d.padded.data();
    }
    const int sizes[] = {1, 3, ph, pw};
    const cv::Mat blob(4, sizes, CV_32F, const_cast<float*>(data));
    cv::dnn::Net& net = netFor(d, ph, pw);
    net.setInput(blob);
    cv::Mat out = net.forward();
    if (out.dims != 4 || out.size[0] != 1 || out.size[1] != 1 || out.size[2] != ph || out.size[3] != pw
        || out.type() != CV_32F)
        throw std::runtime_error("the network's output is not a text map of its input's size");
    return out;
}

} // namespace

void* createTextDetectorClass(std::string* modelPath, bool* binaryMap, std::string* error, int reserved)
{
    if (!modelPath || !error) {
        if (error)
            *error = "no model path given";
        return nullptr;
    }
    if (reserved != 0) {
        *error = "unsupported option";
        return nullptr;
    }
    std::lock_guard<std::mutex> models(g_modelsLock);
    auto d = std::make_unique<MyTextDetectorClass>();
    d->binaryMap = binaryMap ? *binaryMap : true;
    // The file's size and time are part of the key: a file replaced is read again.
    struct stat info {};
    const std::string key = ::stat(modelPath->c_str(), &info) == 0
        ? *modelPath + '\n' + std::to_string(info.st_size) + '\n' + std::to_string(info.st_mtim.tv_sec) + '.'
            + std::to_string(info.st_mtim.tv_nsec)
        : std::string();
    auto known = key.empty() ? g_models.end() : g_models.find(key);
    if (known != g_models.end())
        d->modelBytes = known->second.lock();
    if (!d->modelBytes) {
        std::ifstream file(*modelPath, std::ios::binary);
        if (!file) {
            *error = "cannot open the text detection model " + *modelPath;
            return nullptr;
        }
        auto bytes = std::make_shared<std::vector<char>>(std::istreambuf_iterator<char>(file),
                                                         std::istreambuf_iterator<char>());
        d->modelBytes = bytes;
        d->model = d->modelBytes.get();
        try {
            // A model that does not parse, cannot run or is not a detector fails
            // here, not on the first frame.
            const int side = 3 * kStride;
            const std::vector<float> probe(size_t(3) * side * side, 0.0f);
            forward(*d, probe.data(), side, side);
        } catch (const std::exception& e) {
            *error = "cannot load the text detection model " + *modelPath + ": " + e.what();
            return nullptr;
        }
        // An idle detector keeps no network: the first run builds the one it needs.
        d->nets.clear();
        if (!key.empty())
            g_models[key] = d->modelBytes;
    }
    d->model = d->modelBytes.get();
    return d.release();
}

int run_MyTextDetectorClass(void* handle, void* input, int height, int width, void* output)
{
    auto* d = static_cast<MyTextDetectorClass*>(handle);
    auto* in = static_cast<std::vector<float>*>(input);
    auto* out = static_cast<std::vector<float>*>(output);
    if (!d || !d->model || !in || !out || height <= 0 || width <= 0)
        return -1;
    const size_t plane = size_t(height) * size_t(width);
    if (in->size() < 3 * plane || out->size() < plane)
        return -1;

    std::lock_guard<std::mutex> guard(d->lock);
    cv::Mat map;
    try {
        map = forward(*d, in->data(), height, width);
    } catch (const std::exception&) {
        return -2;
    }
    const int mapWidth = map.size[3];
    const float* src = map.ptr<float>();
    float* dst = out->data();
    for (int y = 0; y < height; ++y) {
        const float* row = src + size_t(y) * mapWidth;
        float* to = dst + size_t(y) * width;
        if (d->binaryMap) {
            for (int x = 0; x < width; ++x)
                to[x] = row[x] > kTextThreshold ? 1.0f : 0.0f;
        } else {
            std::copy_n(row, width, to);
        }
    }
    return 0;
}

void release_MyTextDetectorClass_networks(void* handle)
{
    auto* d = static_cast<MyTextDetectorClass*>(handle);
    if (!d)
        return;
    std::lock_guard<std::mutex> guard(d->lock);
    d->nets.clear();
    std::vector<float>().swap(d->padded);
}

void delete_MyTextDetectorClass(void* handle)
{
    delete static_cast<MyTextDetectorClass*>(handle);
}
