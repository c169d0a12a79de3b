/*
 * A process-wide map from file path to patch, guarded by one mutex and filled only while a Scope
 * is open. The byte count moves with each insert and removal, so the bound is checked without
 * walking the map.
 */
#include "engines/PatchHandOver.h"

#include <QHash>
#include <mutex>

namespace {

struct Store
{
    std::mutex lock;
    int scopes = 0;
    size_t bytes = 0;
    QHash<QString, cv::Mat> patches;
};

Store& store()
{
    static Store s;
    return s;
}

size_t bytesOf(const cv::Mat& m)
{
    return m.total() * m.elemSize();
}

} // namespace

PatchHandOver::Scope::Scope()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.scopes;
}

PatchHandOver::Scope::~Scope()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (--s.scopes > 0)
        return;
    s.patches.clear();
    s.bytes = 0;
}

void PatchHandOver::put(const QString& path, const cv::Mat& rgba)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.scopes == 0)
        return;
    // The old patch goes first, so its bytes are free again when the new one is measured.
    const auto old = s.patches.constFind(path);
    if (old != s.patches.constEnd()) {
        s.bytes -= bytesOf(*old);
        s.patches.erase(old);
    }
    // A 1920 x 1080 patch counts 8,294,400 bytes, so 32 of them fit and a 33rd is not kept.
    if (rgba.empty() || rgba.type() != CV_8UC4 || s.bytes + bytesOf(rgba) > kCapacityBytes)
        return;
    s.bytes += bytesOf(rgba);
    // The map shares the pixels with the caller's cv::Mat, which must not be written to
    // afterwards.
    s.patches.insert(path, rgba);
}

cv::Mat PatchHandOver::take(const QString& path)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = s.patches.constFind(path);
    if (found == s.patches.constEnd())
        return cv::Mat();
    cv::Mat patch = *found;
    s.bytes -= bytesOf(patch);
    s.patches.erase(found);
    return patch;
}

bool PatchHandOver::isOpen()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.scopes > 0;
}

size_t PatchHandOver::keptBytes()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.bytes;
}
