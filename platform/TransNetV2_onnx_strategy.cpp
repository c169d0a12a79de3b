/*
 * Splits a sequence of 48 x 27 RGB frames into shots with a fixed statistical rule whose settings
 * come from a text file of parameters. The create function reads and checks that file and returns
 * an opaque handle; callbacks may then be set, the run function called, and the handle given to
 * the delete function. A run turns frames into colour histograms, neighbouring histograms and
 * pixels into one difference per frame, and differences that stand out from their surroundings
 * into cuts. It reads the detector's settings without changing them, so a handle can serve several
 * runs in turn.
 */
#include "platform/TransNetV2_onnx_strategy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>

namespace {

constexpr int kFrameWidth = 48;
constexpr int kFrameHeight = 27;
constexpr size_t kFrameBytes = size_t(kFrameWidth) * kFrameHeight * 3;
constexpr const char* kFormatLine = "fenra-shot-detector 1";

// The zeros are placeholders: readParameters demands a value for each field and checks its range.
// The arithmetic below relies on those ranges, such as at least 2 bins and a reference threshold
// above 0, because it divides by bins - 1 and by that threshold.
struct ShotParameters
{
    int bins = 0;                   // histogram bins per colour channel
    double histogramWeight = 0;     // share of the histogram distance in a frame difference
    double pixelWeight = 0;         // share of the mean pixel difference
    int window = 0;                 // frames on each side that set the local level
    double spread = 0;              // deviations above the local median that make a cut
    double floor = 0;               // least difference that is a cut at the reference threshold
    double referenceThreshold = 0;  // the caller's threshold that leaves the rule unscaled
    int minShotFrames = 0;          // shorter shots are merged into a neighbour
};

struct TransNetV2Detector
{
    // First member: callers take a non-null first word as "usable".
    ShotParameters* parameters = nullptr;
    TransNetV2StopCallback stop = nullptr;
    void* stopUser = nullptr;
    TransNetV2ProgressCallback progress = nullptr;
    void* progressUser = nullptr;

    // The detector owns its parameters but not the two user pointers, which stay the caller's.
    ~TransNetV2Detector() { delete parameters; }
};

std::string trimmed(const std::string& text)
{
    // The carriage return is in the set because a file with Windows line ends can leave one at the
    // end of each line read.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One number, the whole of `text`, read in the C locale whatever the user's is.
template <typename T>
bool parseNumber(const std::string& text, T* value)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> *value;
    // Text left after the number fails the test: "2.5" read as an integer stops at ".5" and is
    // refused. The second test asks for eof() alone, since skipping blanks may set the fail bit
    // when the number already reached the end of the text.
    return in && (in >> std::ws).eof() && std::isfinite(double(*value));
}

// Reads the "key value" lines of a parameters file; false with a message on error.
bool readParameters(const std::string& path, ShotParameters* p, std::string* error)
{
    std::ifstream file(path);
    if (!file) {
        *error = "cannot open the shot detector parameters " + path;
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    bool headerSeen = false;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        // Without a '#', find returns npos and substr keeps the whole line.
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (!headerSeen) {
            if (line != kFormatLine) {
                *error = path + " is not a shot detector parameters file";
                return false;
            }
            headerSeen = true;
            continue;
        }
        const size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos) {
            *error = path + ":" + std::to_string(lineNumber) + ": a key without a value";
            return false;
        }
        // The line is already trimmed, so something follows the blank and the value is not empty.
        // A repeated key overwrites the earlier value.
        values[line.substr(0, blank)] = trimmed(line.substr(blank));
    }
    if (!headerSeen) {
        *error = path + " is not a shot detector parameters file";
        return false;
    }

    // Exactly one of the two pointers is set, and it selects how the value is parsed. Both bounds
    // are inclusive.
    struct Field
    {
        const char* key;
        int* integer;
        double* real;
        double min;
        double max;
    };
    const Field fields[] = {
        {"histogram_bins", &p->bins, nullptr, 2, 256},
        {"histogram_weight", nullptr, &p->histogramWeight, 0, 1e6},
        {"pixel_weight", nullptr, &p->pixelWeight, 0, 1e6},
        {"window", &p->window, nullptr, 1, 1000},
        {"spread", nullptr, &p->spread, 0, 1e6},
        {"floor", nullptr, &p->floor, 1e-6, 1},
        {"reference_threshold", nullptr, &p->referenceThreshold, 1e-6, 1e6},
        {"min_shot_frames", &p->minShotFrames, nullptr, 1, 1e6},
    };
    for (const Field& f : fields) {
        const auto it = values.find(f.key);
        if (it == values.end()) {
            *error = path + ": " + f.key + " is missing";
            return false;
        }
        double number = 0;
        bool ok = false;
        if (f.integer) {
            long long whole = 0;
            ok = parseNumber(it->second, &whole);
            // The range check below uses this unclamped number; the clamp merely keeps the
            // conversion to int defined. 3000000000 is stored as 1000000000 but still refused, as
            // number holds 3e9.
            number = double(whole);
            *f.integer = int(std::clamp(whole, -1000000000LL, 1000000000LL));
        } else {
            ok = parseNumber(it->second, f.real);
            number = *f.real;
        }
        if (!ok || number < f.min || number > f.max) {
            *error = path + ": " + f.key + " has a bad value \"" + it->second + "\"";
            return false;
        }
        // Keys are removed once read, so whatever remains after the loop is a key the table
        // doesn't know, such as a misspelt one.
        values.erase(it);
    }
    if (!values.empty()) {
        *error = path + ": unknown key " + values.begin()->first;
        return false;
    }
    // Neither weight can be negative here, so the sum is 0 only if both are; frameDifference
    // divides by it.
    if (p->histogramWeight + p->pixelWeight <= 0) {
        *error = path + ": the histogram and pixel weights are both 0";
        return false;
    }
    return true;
}

// Cumulative colour histograms of one frame: `bins` values per channel, each
// channel ending at 1.
std::vector<double> cumulativeHistogram(const std::vector<unsigned char>& frame, int bins)
{
    // Channel c occupies bins entries from c * bins. With 16 bins a value of 255 falls into 255 *
    // 16 / 256 = 15, the last one, so no value reaches the next channel's entries.
    std::vector<double> h(size_t(3) * bins, 0.0);
    for (size_t i = 0; i < kFrameBytes; i += 3)
        for (int c = 0; c < 3; ++c)
            h[size_t(c) * bins + frame[i + c] * bins / 256] += 1.0;
    const double pixels = double(kFrameWidth) * kFrameHeight;
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int b = 0; b < bins; ++b) {
            sum += h[size_t(c) * bins + b];
            h[size_t(c) * bins + b] = sum / pixels;
        }
    }
    return h;
}

// Difference of two neighbouring frames, 0 to 1: the earth mover's distance of
// their colour histograms (a brightness drift moves it only as far as the
// drift) mixed with their mean pixel difference (which motion alone raises).
double frameDifference(const ShotParameters& p, const std::vector<unsigned char>& a,
                       const std::vector<double>& histA, const std::vector<unsigned char>& b,
                       const std::vector<double>& histB)
{
    // The distance is the sum of the gaps between the cumulative curves. The last bin is left out
    // because both curves are 1 there. With 16 bins, black against white gives 15 gaps of 1 per
    // channel, 45 / 45 = 1; moving every pixel by one bin gives 3 / 45, about 0.07.
    double moved = 0;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k + 1 < p.bins; ++k)
            moved += std::abs(histA[size_t(c) * p.bins + k] - histB[size_t(c) * p.bins + k]);
    const double histogram = moved / (3.0 * (p.bins - 1));
    long long sum = 0;
    for (size_t i = 0; i < kFrameBytes; ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    const double pixels = double(sum) / (255.0 * kFrameBytes);
    return (p.histogramWeight * histogram + p.pixelWeight * pixels) / (p.histogramWeight + p.pixelWeight);
}

// Takes a copy because nth_element reorders it. For an even count the other middle value is the
// largest of the lower half: 1, 2, 3, 10 gives (3 + 2) / 2 = 2.5.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    double m = values[mid];
    if (values.size() % 2 == 0)
        m = (m + *std::max_element(values.begin(), values.begin() + mid)) / 2;
    return m;
}

// The frames that start a new shot, in order. diff[i] compares frame i - 1
// with frame i (diff[0] is unused).
std::vector<int> cutsOf(const ShotParameters& p, const std::vector<double>& diff, double scale)
{
    const int n = int(diff.size());
    std::vector<std::pair<double, int>> candidates;
    std::vector<double> around;
    for (int i = 1; i < n; ++i) {
        // The window is cut short at both ends and leaves out frame i itself, so that a spike does
        // not raise the level it is measured against. With two frames nothing is left, both
        // medians are 0 and the floor alone decides.
        around.clear();
        for (int j = std::max(1, i - p.window); j <= std::min(n - 1, i + p.window); ++j)
            if (j != i)
                around.push_back(diff[j]);
        const double level = median(around);
        for (double& v : around)
            v = std::abs(v - level);
        // 1.4826 x the median absolute deviation estimates a standard deviation.
        const double deviation = 1.4826 * median(around);
        // Neighbours 0.02, 0.02, 0.03 and 0.05 have level 0.025 and median deviation 0.005, so
        // deviation is about 0.0074. A spread of 10 then asks for about 0.099, before scaling. In
        // a still passage both terms are near 0 and the floor keeps tiny changes from counting as
        // cuts.
        const double threshold = scale * std::max(p.floor, level + p.spread * deviation);
        if (diff[i] > threshold)
            candidates.emplace_back(diff[i], i);
    }
    // Strongest first: a cut closer than the minimum shot length to a stronger
    // one, or to either end, is a flash or noise.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::vector<int> cuts;
    for (const auto& c : candidates) {
        const int frame = c.second;
        // A cut at frame leaves n - frame frames after it. With 100 frames and a minimum of 15,
        // cuts from 15 to 85 pass.
        if (frame < p.minShotFrames || n - frame < p.minShotFrames)
            continue;
        // Distance is taken to accepted cuts, so a rejected candidate blocks nothing. With a
        // minimum of 15 and strength falling from 30 to 40 to 50, 40 is dropped for being near 30,
        // while 50 is kept.
        const bool near = std::any_of(cuts.begin(), cuts.end(),
                                      [&](int cut) { return std::abs(cut - frame) < p.minShotFrames; });
        if (!near)
            cuts.push_back(frame);
    }
    // Back to time order, which the caller needs to build consecutive ranges.
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

} // namespace

// Returns the handle, or null with the reason in error, which may itself be null. On success error
// is cleared. The bool pointer and the int are ignored.
void* createTransNetV2_onnx_strategy(std::string* modelPath, bool*, std::string* error, int)
{
    std::string ignored;
    if (!error)
        error = &ignored;
    if (!modelPath) {
        *error = "no shot detector parameters given";
        return nullptr;
    }
    auto parameters = std::make_unique<ShotParameters>();
    if (!readParameters(*modelPath, parameters.get(), error))
        return nullptr;
    error->clear();
    // The parameters stay with their own unique_ptr until the detector exists, so a failed
    // allocation here leaks nothing.
    auto detector = std::make_unique<TransNetV2Detector>();
    detector->parameters = parameters.release();
    return detector.release();
}

// A null handle is ignored, and a null callback turns the check off. The user pointer is stored as
// given, so it must remain valid for as long as runs may use it.
void TransNetV2_onnx_strategy_set_stop_callback(void* handle, TransNetV2StopCallback stop, void* user)
{
    if (auto* d = static_cast<TransNetV2Detector*>(handle)) {
        d->stop = stop;
        d->stopUser = user;
    }
}

void TransNetV2_onnx_strategy_set_progress_callback(void* handle, TransNetV2ProgressCallback progress, void* user)
{
    if (auto* d = static_cast<TransNetV2Detector*>(handle)) {
        d->progress = progress;
        d->progressUser = user;
    }
}

// Returns 0 on success, -1 for unusable arguments or frames and -2 when stopped. A given shots
// list is emptied first and filled only on success, with inclusive first and last frame numbers
// that cover all frames without gaps.
int run_TransNetV2_onnx_strategy(void* handle, const std::vector<std::vector<unsigned char>>* frames,
                                 float threshold, std::vector<std::pair<int, int>>* shots)
{
    auto* d = static_cast<TransNetV2Detector*>(handle);
    if (!shots)
        return -1;
    shots->clear();
    // Written as !(threshold > 0) so that NaN is refused too.
    if (!d || !d->parameters || !frames || !(threshold > 0) || !std::isfinite(threshold))
        return -1;
    const ShotParameters& p = *d->parameters;
    const int n = int(frames->size());
    // All sizes are checked before any measuring, because the histogram and pixel loops index
    // kFrameBytes bytes unchecked.
    for (int i = 0; i < n; ++i) {
        if ((*frames)[i].size() != kFrameBytes) {
            std::fprintf(stderr, "Shot detection: frame %d holds %zu bytes instead of %zu (%d x %d RGB).\n", i,
                         (*frames)[i].size(), kFrameBytes, kFrameWidth, kFrameHeight);
            return -1;
        }
    }

    std::vector<double> diff(size_t(std::max(n, 1)), 0.0);
    std::vector<double> previous;
    for (int i = 0; i < n; ++i) {
        if (d->stop && d->stop(d->stopUser))
            return -2;
        std::vector<double> histogram = cumulativeHistogram((*frames)[i], p.bins);
        if (i > 0)
            diff[i] = frameDifference(p, (*frames)[i - 1], previous, (*frames)[i], histogram);
        // Kept for the next comparison, so each frame's histogram is computed once.
        previous = std::move(histogram);
        if (d->progress)
            d->progress(float(i + 1) / float(n), d->progressUser);
    }
    if (n == 0) {
        if (d->progress)
            d->progress(1.0f, d->progressUser);
        return 0;
    }

    int first = 0;
    // The threshold acts as a ratio to the reference: half the reference halves the difference a
    // cut needs, giving at least as many candidates. For 100 frames, cuts at 40 and 70 give 0-39,
    // 40-69 and, after the loop, 70-99.
    for (int cut : cutsOf(p, diff, double(threshold) / p.referenceThreshold)) {
        shots->emplace_back(first, cut - 1);
        first = cut;
    }
    shots->emplace_back(first, n - 1);
    return 0;
}

void delete_TransNetV2_onnx_strategy(void* handle)
{
    // The cast back to the real type is what makes the destructor run and free the parameters; a
    // null handle does nothing.
    delete static_cast<TransNetV2Detector*>(handle);
}
