#include "engines/TextScan.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat matOf(const QImage& image)
{
    // Four bytes a pixel (the detector's images are RGB32 or RGBA8888); the
    // fourth never takes part in a comparison.
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

// The pixels of `area` where a and b differ by more than `tolerance` in a
// colour channel.
cv::Mat changedPixels(const cv::Mat& a, const cv::Mat& b, int tolerance)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat c[4];
    cv::split(diff, c);
    cv::Mat most = cv::max(cv::max(c[0], c[1]), c[2]);
    return most > tolerance;
}

// How far a and b lie apart in each pixel: the largest channel difference.
cv::Mat distance(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat c[4];
    cv::split(diff, c);
    return cv::max(cv::max(c[0], c[1]), c[2]);
}

// Fewer letter pixels than this share of a region are none: a few of the
// picture's own pixels may be of a colour found nowhere around.
constexpr double kMinLetters = 0.01;

// The letters' own pixels in `inner` of `picture` (the region with the
// picture around it): those whose colour is rare around the region. The
// picture's colours go on past the region's edge, the letters' (white, an
// outline's black, a yellow) mostly do not. Empty when too little lies
// around the region to tell.
cv::Mat letterPixels(const cv::Mat& picture, const cv::Rect& inner)
{
    // Colours by 16 levels a channel, each counted with its neighbours, so
    // that a colour an edge apart from one around is not taken for another.
    constexpr int levels = 16;
    constexpr int bins = levels * levels * levels;
    auto binOf = [](const uchar* p) { return (p[0] >> 4) * levels * levels + (p[1] >> 4) * levels + (p[2] >> 4); };
    std::vector<float> inside(bins, 0.f), around(bins, 0.f);
    for (int y = 0; y < picture.rows; ++y) {
        const uchar* row = picture.ptr<uchar>(y);
        const bool rowInside = y >= inner.y && y < inner.y + inner.height;
        for (int x = 0; x < picture.cols; ++x) {
            const bool in = rowInside && x >= inner.x && x < inner.x + inner.width;
            (in ? inside : around)[size_t(binOf(row + 4 * x))] += 1.f;
        }
    }
    const double aroundPixels = double(picture.total()) - inner.area();
    if (aroundPixels < inner.area() / 4.0)
        return cv::Mat();
    auto spread = [](std::vector<float>& h) {
        std::vector<float> next(h.size());
        for (const int stride : {1, levels, levels * levels}) {
            for (int i = 0; i < bins; ++i) {
                const int at = (i / stride) % levels;
                next[size_t(i)] = h[size_t(i)] + (at > 0 ? h[size_t(i - stride)] : 0.f)
                    + (at < levels - 1 ? h[size_t(i + stride)] : 0.f);
            }
            h.swap(next);
        }
    };
    spread(inside);
    spread(around);
    // Rare around: a quarter of its share inside at most.
    const float scale = float(4.0 * inner.area() / aroundPixels);
    cv::Mat letters(inner.size(), CV_8U);
    for (int y = 0; y < inner.height; ++y) {
        const uchar* row = picture.ptr<uchar>(inner.y + y) + 4 * inner.x;
        uchar* out = letters.ptr<uchar>(y);
        for (int x = 0; x < inner.width; ++x) {
            const size_t b = size_t(binOf(row + 4 * x));
            out[x] = around[b] * scale <= inside[b] ? 255 : 0;
        }
    }
    return letters;
}

// The parts of `changed` (8-connected) that hold `fewest` pixels of `seeds`
// or more and do not reach the edge.
cv::Mat movingParts(const cv::Mat& changed, const cv::Mat& seeds, int fewest)
{
    cv::Mat labels;
    const int n = cv::connectedComponents(changed, labels, 8, CV_32S);
    std::vector<int> count(size_t(n), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const uchar* seed = seeds.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (seed[x] && label[x] > 0)
                ++count[size_t(label[x])];
    }
    std::vector<uchar> seeded(size_t(n), 0);
    for (int k = 1; k < n; ++k)
        seeded[size_t(k)] = count[size_t(k)] >= fewest ? 255 : 0;
    for (int x = 0; x < labels.cols; ++x) {
        seeded[size_t(labels.at<int>(0, x))] = 0;
        seeded[size_t(labels.at<int>(labels.rows - 1, x))] = 0;
    }
    for (int y = 0; y < labels.rows; ++y) {
        seeded[size_t(labels.at<int>(y, 0))] = 0;
        seeded[size_t(labels.at<int>(y, labels.cols - 1))] = 0;
    }
    cv::Mat parts(changed.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        uchar* out = parts.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            out[x] = seeded[size_t(label[x])];
    }
    return parts;
}

} // namespace

TextScan::TextScan(int count, const Params& params, int detectors, Detect detect, ToImage toImage, int window)
    : m_count(std::max(0, count))
    , m_params(params)
    , m_detect(std::move(detect))
    , m_toImage(std::move(toImage))
    // Room for every detector to work on a stride of its own, and the next;
    // but not a third of the run: the detections of a window end together,
    // and a short run settled in one go would show no progress in between.
    , m_window(std::max(window > 0 ? window
                                   : std::min((std::max(1, detectors) + 1) * std::max(1, params.stride),
                                              std::max(1, count) / 3),
                        // A frame without text is held until the interval
                        // after it is decided too (see settle): two strides.
                        2 * std::max(1, params.stride) + 2))
{
    for (int i = 0; i < std::max(1, detectors); ++i)
        m_threads.emplace_back(&TextScan::detectorLoop, this, i);
}

TextScan::~TextScan()
{
    stop();
}

int TextScan::strideFor(double fps)
{
    if (!(fps > 0))
        return 8;
    return std::clamp(int(std::lround(fps / 3)), 1, 8);
}

bool TextScan::wantsFrame() const
{
    return !m_finished && m_added < m_count && int(m_slots.size()) < m_window;
}

bool TextScan::isAnchor(int index) const
{
    return index % std::max(1, m_params.stride) == 0 || index == m_count - 1;
}

void TextScan::addFrame(int position, const QImage& modelImage, std::any original)
{
    const int index = m_added++;
    Slot s;
    s.position = position;
    s.image = modelImage;
    s.original = std::move(original);
    m_slots.push_back(std::move(s));
    if (isAnchor(index))
        schedule(index);
    if (m_added == m_count)
        finish();
}

void TextScan::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // A run that ended early ends on a detected frame all the same.
    if (!m_slots.empty() && m_slots.back().state == Unknown)
        schedule(m_added - 1);
}

void TextScan::schedule(int index)
{
    Slot& s = slot(index);
    s.state = Pending;
    ++m_detections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_jobs.push_back({index, s.image, s.original});
    }
    m_jobsChanged.notify_one();
}

void TextScan::detectorLoop(int detector)
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_jobsChanged.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        QList<QRect> rects;
        try {
            rects = m_detect(detector, job.image, job.original);
        } catch (const std::exception& e) {
            // A frame the detector fails on counts as one without text, as
            // when the analysis detects every frame.
            qWarning() << "text scan: detection failed:" << e.what();
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_results.push_back({job.index, std::move(rects)});
        }
        m_resultsChanged.notify_all();
    }
}

void TextScan::takeSettled(QList<Subtitle_QRect>& out, int ms)
{
    std::deque<Result> results;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_results.empty() && ms > 0)
            m_resultsChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_results.empty(); });
        results.swap(m_results);
    }
    for (Result& r : results)
        onDetected(r.index, std::move(r.rects));
    settle(out);
}

void TextScan::onDetected(int index, QList<QRect> rects)
{
    if (index < m_base)
        return;
    Slot& s = slot(index);
    s.state = Detected;
    s.rects = std::move(rects);
    // The detected frames on each side, when nothing is still detected in
    // between: an interval to decide.
    auto neighbour = [this](int from, int step) {
        for (int i = from + step; i >= m_base && i < m_base + int(m_slots.size()); i += step) {
            const State state = slot(i).state;
            if (state == Detected)
                return i;
            if (state != Unknown)
                return -1;
        }
        return -1;
    };
    const int before = neighbour(index, -1);
    const int after = neighbour(index, 1);
    if (before >= 0)
        decide(before, index);
    if (after >= 0)
        decide(index, after);
}

void TextScan::decide(int a, int b)
{
    const bool textA = !slot(a).rects.isEmpty();
    const bool textB = !slot(b).rects.isEmpty();
    // The detector now and then misses letters that are plainly there (a
    // busy picture moving under them): where what one end shows is still
    // there at the other, the other's "none" is such a miss.
    if (textA != textB && stillShows(textA ? a : b, textA ? b : a)) {
        carry(textA ? a : b, textA ? b : a);
        return;
    }
    if (b - a <= 1)
        return;
    if (sameBetween(a, b)) {
        for (int i = a + 1; i < b; ++i) {
            Slot& s = slot(i);
            s.state = Filled;
            s.rects = slot(a).rects;
        }
        return;
    }
    // Where one end's letters last, the two frames around that place:
    // halving would take three detections to reach it across a stride.
    const int edge = b - a >= 5 ? lastingEdge(a, b) : -1;
    if (edge >= a && edge < b) {
        if (edge > a)
            schedule(edge);
        if (edge + 1 < b)
            schedule(edge + 1);
        return;
    }
    schedule(a + (b - a) / 2);
}

// `to` shows what `from` shows: it takes its region, and the intervals on
// both sides of it are decided again with that, also one already filled
// with the missed "none".
void TextScan::carry(int from, int to)
{
    slot(to).rects = slot(from).rects;
    decide(std::min(from, to), std::max(from, to));
    const int step = to > from ? 1 : -1;
    const int next = to + step;
    if (next < m_base || next >= m_base + int(m_slots.size()))
        return;
    if (slot(next).state == Detected) {
        decide(std::min(to, next), std::max(to, next));
        return;
    }
    if (slot(next).state != Filled)
        return;
    int end = next;
    while (end >= m_base && end < m_base + int(m_slots.size()) && slot(end).state == Filled)
        end += step;
    if (end < m_base || end >= m_base + int(m_slots.size()) || slot(end).state != Detected)
        return;
    for (int i = next; i != end; i += step) {
        slot(i).state = Unknown;
        slot(i).rects.clear();
    }
    decide(std::min(to, end), std::max(to, end));
}

// Whether the letters of `from` (a frame with text) are still there at `to`
// (one the detector found none in), unchanged on every frame from one to
// the other. Where the box is as on a frame before without text, the
// letters went; where that frame shows the same still picture and tells
// which pixels the caption adds, of colours rare around it, all of those
// there is enough, whatever moves behind them. Otherwise: where the box
// changed on its own, the picture around it staying, the letters went;
// where the pixels of their colours, rare around them, all stay, they
// stayed. Where the
// letters' colours are found around them too, a moving picture still tells:
// the pixels of its letters stay while those around them change.
// Only pixels with detail count there: a flat area (sky) stays on a moving
// picture without any letters, and after the letters go, the background
// between them on a still picture stays too, but not the picture around
// compared with its own detail.
bool TextScan::stillShows(int from, int to)
{
    const QImage& origin = slot(from).image;
    if (origin.depth() != 32)
        return false;
    const QRect area = m_toImage(slot(from).rects.first()) & origin.rect();
    if (area.isEmpty())
        return false;
    const int margin = std::max(4, area.height() / 2);
    const QRect outer = area.adjusted(-margin, -margin, margin, margin) & origin.rect();
    if (outer.width() < 2 || outer.height() < 2)
        return false;
    const cv::Rect r(outer.x(), outer.y(), outer.width(), outer.height());
    const cv::Rect inner(area.x() - outer.x(), area.y() - outer.y(), area.width(), area.height());
    const cv::Mat reference = matOf(origin)(r);
    const int step = to > from ? 1 : -1;
    cv::Mat lasting(r.size(), CV_8U, cv::Scalar(255));
    // How often each pixel changed from one frame to the next: letters go
    // once and for all, a thing moving or flickering changes its pixels
    // again and again. The frames before `from`, up to one known to show
    // other text or none, count too: two neighbours show a flicker once.
    cv::Mat changes(r.size(), CV_8U, cv::Scalar(0));
    int first = from;
    for (const Slot* s = keptSlot(first - step); s && std::abs(first - step - from) <= m_params.stride;
         s = keptSlot(first - step)) {
        if (((s->state == Detected || s->state == Filled) && s->rects != slot(from).rects)
            || s->image.size() != origin.size() || s->image.depth() != 32)
            break;
        first -= step;
    }
    // The pixels of `to` unlike those of every one of these frames: letters
    // that went leave a colour new to them; a lossy encoder's flicker
    // (letters sharper on some frames than on others) one seen before.
    const cv::Mat last = matOf(slot(to).image)(r);
    cv::Mat fresh = changedPixels(matOf(keptSlot(first)->image)(r), last, m_params.pixelTolerance);
    cv::Mat previous = matOf(keptSlot(first)->image)(r);
    for (int i = first + step; i != from + step; i += step) {
        const cv::Mat current = matOf(keptSlot(i)->image)(r);
        cv::add(changes, cv::Scalar(1), changes, changedPixels(previous, current, m_params.pixelTolerance));
        fresh &= changedPixels(current, last, m_params.pixelTolerance);
        previous = current;
    }
    for (int i = from + step;; i += step) {
        const QImage& image = slot(i).image;
        if (image.size() != origin.size() || image.depth() != 32)
            return false;
        const cv::Mat current = matOf(image)(r);
        lasting &= ~changedPixels(reference, current, m_params.pixelTolerance);
        cv::add(changes, cv::Scalar(1), changes, changedPixels(previous, current, m_params.pixelTolerance));
        previous = current;
        if (i == to)
            break;
    }
    // What moved inside the box: each patch of changed pixels that holds
    // more than a few changed more than once (a thing passing behind the
    // letters, a flame; a lossy encoder's flicker on letters changes a few
    // scattered ones), with the place it left, and does not reach the
    // picture's edge around (a moving picture, letters that go on it). Its
    // pixels are none of the letters'. Where the box as a whole is weighed,
    // the encoder's blocks around it do not count either; the letters
    // themselves, drawn over it, stay wherever it went.
    const cv::Mat movers = movingParts(~lasting | (changes > 0), changes >= 2, std::max(8, int(kMinLetters * inner.area())));
    cv::Mat moved;
    cv::dilate(movers, moved, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(17, 17)));
    const cv::Mat still = ~moved(inner);
    const int areaPixels = inner.area();
    const cv::Mat shown = matOf(slot(to).image)(r)(inner);
    // The letters' own pixels: of colours rare around the box, but for the
    // things moving in it. A thing passing behind the letters leaves them
    // as they are.
    cv::Mat letters = letterPixels(reference, inner);
    if (!letters.empty())
        letters &= ~movers(inner);
    // Those still there at `to`: as in a frame the caption was on.
    const cv::Mat standing = lasting(inner) | ~fresh(inner);
    // A frame from before, without text: the letters' own pixels are those
    // that differ from it. Where they are as in it again at `to`, the
    // letters went, whatever else the box holds.
    const QImage& before = frameBefore(std::min(from, to));
    if (before.size() == origin.size() && before.depth() == 32) {
        const cv::Mat clean = matOf(before)(r)(inner);
        const cv::Mat added = changedPixels(reference(inner), clean, m_params.pixelTolerance);
        const cv::Mat inStill = added & still;
        const int stillCount = cv::countNonZero(inStill);
        if (stillCount >= kMinLetters * areaPixels) {
            const cv::Mat back = inStill & ~changedPixels(shown, clean, m_params.pixelTolerance);
            if (cv::countNonZero(back) >= (1.0 - m_params.maxChanged) * stillCount)
                return false;
        }
        // On a still picture (the same around the box then and now), what
        // the caption adds to that frame, of its own colours, is its
        // letters: all of them there, the caption stayed, whatever moved
        // in the box or changed around the letters. There: as on a frame
        // the caption was on, or nearer the letters than the picture
        // without them (the encoder drew one of the two frames coarser).
        const cv::Mat aroundMoved = changedPixels(reference, matOf(before)(r), m_params.pixelTolerance);
        aroundMoved(inner).setTo(0);
        const int aroundCount = r.area() - areaPixels;
        if (!letters.empty() && aroundCount >= areaPixels / 4
            && cv::countNonZero(aroundMoved) <= m_params.maxChanged * aroundCount) {
            const cv::Mat own = letters & added;
            const int ownCount = cv::countNonZero(own);
            const cv::Mat there = own & (standing | (distance(shown, reference(inner)) < distance(shown, clean)));
            if (ownCount >= kMinLetters * areaPixels
                && cv::countNonZero(there) >= (1.0 - m_params.maxChanged) * ownCount)
                return true;
        }
    }
    // The box changed more than twice as much as the picture around it: on
    // a still picture only letters that go do that. What else the box holds
    // (a thing of a colour found nowhere around, the letters' own colour all
    // over the picture) stays, and would pass for letters that stayed. A
    // thing moving under letters that stay changes the picture around too,
    // or moves inside the box, where it does not count; nor do pixels that
    // only flicker.
    const int lastingInside = cv::countNonZero(lasting(inner));
    const double changedInside = double(cv::countNonZero(~lasting(inner) & fresh(inner) & still)) / areaPixels;
    const int aroundPixels = r.area() - areaPixels;
    if (aroundPixels >= areaPixels / 4 && changedInside >= kMinLetters
        && changedInside > 2 * (1.0 - double(cv::countNonZero(lasting) - lastingInside) / aroundPixels))
        return false;
    // The letters' own pixels all there: a miss, on a still picture or a
    // moving one. Not the region's: thin letters that go leave most of
    // their box as it was, and a carry repeats for every frame after.
    const int letterCount = letters.empty() ? 0 : cv::countNonZero(letters);
    if (letterCount >= kMinLetters * areaPixels
        && cv::countNonZero(standing & letters) >= (1.0 - m_params.maxChanged) * letterCount)
        return true;
    // Detail: a pixel that differs from its right or lower neighbour.
    cv::Mat detail(r.size(), CV_8U, cv::Scalar(0));
    const cv::Rect left(0, 0, r.width - 1, r.height), right(1, 0, r.width - 1, r.height);
    const cv::Rect top(0, 0, r.width, r.height - 1), bottom(0, 1, r.width, r.height - 1);
    detail(left) |= changedPixels(reference(left), reference(right), m_params.pixelTolerance);
    detail(top) |= changedPixels(reference(top), reference(bottom), m_params.pixelTolerance);
    const cv::Mat kept = lasting & detail;
    const int detailInside = cv::countNonZero(detail(inner));
    const int keptInside = cv::countNonZero(kept(inner));
    const int detailAround = cv::countNonZero(detail) - detailInside;
    const int keptAround = cv::countNonZero(kept) - keptInside;
    if (keptInside < m_params.minShared * areaPixels || detailAround < m_params.minShared * (r.area() - areaPixels))
        return false;
    const double inside = double(keptInside) / detailInside;
    const double around = double(keptAround) / detailAround;
    return around < 0.5 && inside >= 2 * around + 0.1;
}

const TextScan::Slot* TextScan::keptSlot(int index) const
{
    if (index >= m_base && index < m_base + int(m_slots.size()))
        return &m_slots[size_t(index - m_base)];
    if (index < m_base && index >= m_base - int(m_settledTail.size()))
        return &m_settledTail[m_settledTail.size() - size_t(m_base - index)];
    return nullptr;
}

// The nearest frame before `index` that was settled or detected without
// text: one of the frames kept, or the last one let go. Null when none.
const QImage& TextScan::frameBefore(int index)
{
    for (int i = index - 1; i >= m_base; --i) {
        const Slot& s = slot(i);
        if ((s.state == Detected || s.state == Filled) && s.rects.isEmpty())
            return s.image;
    }
    return m_lastWithoutText;
}

// When one of a and b has text and the other none, the letters of the one
// with text stay unchanged up to the last (or from the first) frame that
// shows them, while the picture around them changes: the most common number
// of frames that the pixels of its region last is where the text goes (or
// comes). The last frame that shows what a shows, or -1 when the pixels do
// not tell.
int TextScan::lastingEdge(int a, int b)
{
    const QList<QRect>& ra = slot(a).rects;
    const QList<QRect>& rb = slot(b).rects;
    if (ra.isEmpty() == rb.isEmpty())
        return -1;
    const bool forward = !ra.isEmpty();
    const int from = forward ? a : b;
    const QImage& origin = slot(from).image;
    if (origin.depth() != 32)
        return -1;
    const QRect area = m_toImage((forward ? ra : rb).first()) & origin.rect();
    if (area.isEmpty())
        return -1;
    const cv::Rect r(area.x(), area.y(), area.width(), area.height());
    const cv::Mat reference = matOf(origin)(r);
    const int length = b - a;
    cv::Mat lasting(r.size(), CV_8U, cv::Scalar(255));
    cv::Mat frames(r.size(), CV_16U, cv::Scalar(0));
    for (int step = 1; step <= length; ++step) {
        const QImage& image = slot(forward ? a + step : b - step).image;
        if (image.size() != origin.size() || image.depth() != 32)
            return -1;
        lasting &= ~changedPixels(reference, matOf(image)(r), m_params.pixelTolerance);
        cv::add(frames, cv::Scalar(1), frames, lasting);
    }
    // Pixels gone at once or lasting through the other end (a still
    // picture) tell nothing; those lasting up to it put the edge there.
    std::vector<int> count(size_t(length), 0);
    for (int y = 0; y < frames.rows; ++y) {
        const ushort* row = frames.ptr<ushort>(y);
        for (int x = 0; x < frames.cols; ++x)
            if (row[x] > 0 && row[x] < length)
                ++count[row[x]];
    }
    const auto most = std::max_element(count.begin(), count.end());
    if (*most < m_params.minShared * r.area())
        return -1;
    const int lasted = int(most - count.begin());
    return forward ? a + lasted : b - lasted - 1;
}

// Whether the frames strictly between a and b (both detected) show what a
// shows: the same region, and inside it no change of the pixels that a and b
// share.
bool TextScan::sameBetween(int a, int b)
{
    const QList<QRect>& ra = slot(a).rects;
    const QList<QRect>& rb = slot(b).rects;
    if (ra.isEmpty() && rb.isEmpty())
        return true;
    if (ra.isEmpty() != rb.isEmpty() || calculateMaxOverlap(ra, rb) < m_params.sameOverlap)
        return false;
    const QImage& first = slot(a).image;
    const QImage& last = slot(b).image;
    if (first.size() != last.size() || first.depth() != 32 || last.depth() != 32)
        return false;
    const QRect area = m_toImage(ra.first() | rb.first()) & first.rect();
    if (area.isEmpty())
        return false;
    const cv::Rect r(area.x(), area.y(), area.width(), area.height());
    const cv::Mat from = matOf(first)(r);
    const cv::Mat shared = ~changedPixels(from, matOf(last)(r), m_params.pixelTolerance);
    const int sharedCount = cv::countNonZero(shared);
    if (sharedCount < m_params.minShared * r.area())
        return false;
    const int allowed = int(m_params.maxChanged * sharedCount);
    for (int i = a + 1; i < b; ++i) {
        const QImage& image = slot(i).image;
        if (image.size() != first.size() || image.depth() != 32)
            return false;
        const cv::Mat changed = changedPixels(from, matOf(image)(r), m_params.pixelTolerance) & shared;
        if (cv::countNonZero(changed) > allowed)
            return false;
    }
    return true;
}

void TextScan::settle(QList<Subtitle_QRect>& out)
{
    auto settled = [](const Slot& s) { return s.state == Detected || s.state == Filled; };
    while (!m_slots.empty() && settled(m_slots.front())) {
        // A detected frame stays while the interval after it is open: its
        // picture takes part in deciding it.
        const bool last = m_finished && m_slots.size() == 1;
        if (!last && (m_slots.size() < 2 || !settled(m_slots[1])))
            break;
        // Nor while the next detected frame has none and the interval after
        // it is open: that may yet show its "none" was a miss, and the
        // frames before it then take text.
        if (!last) {
            size_t d = 1;
            while (d < m_slots.size() && m_slots[d].state != Detected)
                ++d;
            const bool final = m_finished && d + 1 == m_slots.size();
            if (d < m_slots.size() && m_slots[d].rects.isEmpty() && !final
                && (d + 1 >= m_slots.size() || !settled(m_slots[d + 1])))
                break;
        }
        out.append({m_slots.front().position, m_slots.front().rects});
        if (m_slots.front().rects.isEmpty())
            m_lastWithoutText = m_slots.front().image;
        m_settledTail.push_back(m_slots.front());
        m_settledTail.back().original.reset();
        if (int(m_settledTail.size()) > std::max(1, m_params.stride))
            m_settledTail.pop_front();
        m_slots.pop_front();
        ++m_base;
    }
}

bool TextScan::done() const
{
    return m_finished && m_slots.empty();
}

void TextScan::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_jobs.clear();
    }
    m_jobsChanged.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
}
