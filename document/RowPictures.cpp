#include "document/RowPictures.h"

#include "document/MediaProbe.h"
#include "document/TaskPictureProcess.h"
#include "document/TaskXmlGuard.h"
#include "engines/TimelineReader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mlt++/Mlt.h>
#include <mutex>
#include <vector>

namespace {

// The key of a clip's picture: its file as the kernel has it now and what
// is asked of it. None when the file cannot be told (not a regular local
// file): such a picture is not kept.
using PictureKey = std::pair<ClipFileIdentity, QString>;
std::optional<PictureKey> keyOf(const KeyFrameRequest& request)
{
    const std::optional<ClipFileIdentity> file = clipFileIdentity(request.path);
    if (!file)
        return std::nullopt;
    return PictureKey{*file, request.encoded()};
}

std::mutex keptLock;
std::map<PictureKey, QImage> keptPictures;
// Those of a few batches (100 kB each); past it they are decoded again.
constexpr size_t kMostKeptPictures = 1024;

} // namespace

QImage RowPictures::placeholder()
{
    QImage image(112, 63, QImage::Format_RGBA8888);
    image.fill(Qt::darkRed);
    return image;
}

QImage RowPictures::bounded(QImage image)
{
    // A whole frame would cost every idle task 3.5 MB at 720p, 8 MB at
    // 1080p, and the list holds hundreds of tasks.
    if (image.width() > kThumbnailSize.width() || image.height() > kThumbnailSize.height())
        image = image.scaled(kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QSize RowPictures::sizeOf(Mlt::Profile& profile)
{
    const QSize bound = kThumbnailSize;
    const double aspect = profile.dar() > 0 ? profile.dar() : double(bound.width()) / bound.height();
    QSizeF size(bound.width(), bound.width() / aspect);
    if (size.height() > bound.height())
        size = QSizeF(bound.height() * aspect, bound.height());
    const auto even = [](double v, int most) { return std::clamp(int(v / 2) * 2, 2, std::max(2, most)); };
    return {even(size.width(), profile.width()), even(size.height(), profile.height())};
}

std::optional<KeyFrameRequest> RowPictures::requestOf(Mlt::Tractor& tractor, Mlt::Profile& profile, int length)
{
    return keyFrameRequestOf(tractor, profile, length / 2, kThumbnailSize);
}

QImage RowPictures::kept(const KeyFrameRequest& request)
{
    const std::optional<PictureKey> key = keyOf(request);
    if (!key)
        return QImage();
    const std::lock_guard<std::mutex> locked(keptLock);
    const auto it = keptPictures.find(*key);
    return it == keptPictures.end() ? QImage() : it->second;
}

void RowPictures::keep(const KeyFrameRequest& request, const QImage& picture)
{
    const std::optional<PictureKey> key = keyOf(request);
    if (!key || picture.isNull())
        return;
    const std::lock_guard<std::mutex> locked(keptLock);
    if (keptPictures.size() >= kMostKeptPictures)
        keptPictures.clear();
    keptPictures.insert_or_assign(*key, picture);
}

void RowPictures::forget()
{
    const std::lock_guard<std::mutex> locked(keptLock);
    keptPictures.clear();
}

QImage RowPictures::keyFrame(const KeyFrameRequest& request, int decoderThreads)
{
    if (const QImage picture = kept(request); !picture.isNull())
        return picture;
    const QImage picture = keyFramePicture(request, decoderThreads);
    keep(request, picture);
    return picture;
}

QImage RowPictures::thumbnailOf(const QString& text, int decoderThreads)
{
    const TaskXmlCheck check = checkTaskXml(text);
    if (!check.error.isEmpty())
        return QImage();
    Mlt::Profile profile;
    TimelineReader reader(profile, check.xml, decoderThreads);
    if (!reader.isValid() || reader.length() <= 0)
        return QImage();
    // The clip's key frame nearest the middle, when a clip shows there.
    if (reader.copy()->type() == mlt_service_tractor_type) {
        Mlt::Tractor tractor(*reader.copy());
        if (const std::optional<KeyFrameRequest> request = requestOf(tractor, profile, reader.length())) {
            // Its own decoder: the copy's clips are not read.
            return keyFramePicture(*request, decoderThreads);
        }
    }
    // Drawn at the row's size, never the task's whole frame (a profile may
    // be 8,192 px a side): the services ask the profile for their size as
    // they draw.
    const QSize size = sizeOf(profile);
    profile.set_width(size.width());
    profile.set_height(size.height());
    reader.readOneFrame();
    reader.start(reader.length() / 2, 1, 1, 1);
    TimelineReader::Picture picture;
    if (!reader.next(picture) || picture.image.isNull())
        return QImage();
    return bounded(picture.image.copy());
}

// The helpers, each lent to one drawer at a time, and the pictures asked so
// far: a project may hold the same task, or tasks of one clip, many times.
struct RowPictures::Drawing::Helpers
{
    std::vector<std::unique_ptr<TaskPictureProcess>> all;
    std::vector<TaskPictureProcess*> free;
    std::mutex lock;
    std::condition_variable returned;

    struct Shared
    {
        bool done = false;
        QImage picture;
    };
    QHash<QString, std::shared_ptr<Shared>> asked;
    std::condition_variable drewOne;

    // Null once `cancelled` is set.
    TaskPictureProcess* take(const std::atomic<bool>& cancelled)
    {
        std::unique_lock<std::mutex> locked(lock);
        // Polled: a cancel does not wake the wait.
        while (free.empty() && !cancelled.load())
            returned.wait_for(locked, std::chrono::milliseconds(20));
        if (free.empty())
            return nullptr;
        TaskPictureProcess* helper = free.back();
        free.pop_back();
        return helper;
    }
    void give(TaskPictureProcess* helper)
    {
        {
            const std::lock_guard<std::mutex> locked(lock);
            free.push_back(helper);
        }
        returned.notify_one();
    }
};

RowPictures::Drawing::Drawing(int helpers)
    : m(std::make_unique<Helpers>())
{
    for (int i = 0; i < helpers; ++i) {
        m->all.push_back(std::make_unique<TaskPictureProcess>());
        m->free.push_back(m->all.back().get());
    }
}

RowPictures::Drawing::~Drawing() = default;

qint64 RowPictures::Drawing::processorUs() const
{
    qint64 us = 0;
    for (const auto& helper : m->all)
        us += helper->processorUs();
    return us;
}

qint64 RowPictures::Drawing::residentKb() const
{
    qint64 kb = 0;
    for (const auto& helper : m->all)
        kb += helper->residentKb();
    return kb;
}

QImage RowPictures::Drawing::draw(Mlt::Tractor* tractor, Mlt::Profile& profile, int length, const QString& text,
                                  const std::atomic<bool>& cancelled, const std::function<bool(qint64)>& stop)
{
    std::optional<KeyFrameRequest> key;
    if (tractor)
        key = requestOf(*tractor, profile, length);
    if (key) {
        if (const QImage picture = kept(*key); !picture.isNull())
            return picture;
    }
    const QString request = key ? key->encoded() : text;
    std::shared_ptr<Helpers::Shared> shared;
    bool mine = false;
    {
        const std::lock_guard<std::mutex> locked(m->lock);
        std::shared_ptr<Helpers::Shared>& entry = m->asked[request];
        mine = !entry;
        if (mine)
            entry = std::make_shared<Helpers::Shared>();
        shared = entry;
    }
    QImage picture;
    if (mine) {
        TaskPictureProcess::Outcome outcome = TaskPictureProcess::Outcome::Stopped;
        if (TaskPictureProcess* helper = m->take(cancelled)) {
            const qint64 before = helper->processorUs();
            outcome = helper->draw(request, picture, [&] { return stop(helper->processorUs() - before); });
            m->give(helper);
        }
        if (outcome != TaskPictureProcess::Outcome::Drawn)
            picture = QImage();
        else if (key)
            keep(*key, picture);
        {
            const std::lock_guard<std::mutex> locked(m->lock);
            shared->picture = picture;
            shared->done = true;
        }
        m->drewOne.notify_all();
    } else {
        std::unique_lock<std::mutex> locked(m->lock);
        // Polled: a cancel does not wake the wait.
        while (!shared->done && !cancelled.load())
            m->drewOne.wait_for(locked, std::chrono::milliseconds(20));
        if (!shared->done)
            return QImage();
        picture = shared->picture;
    }
    return cancelled.load() ? QImage() : picture;
}
