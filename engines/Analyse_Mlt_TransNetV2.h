#pragma once

// Shot detection of a clip: reads every frame of an MLT producer at 48 x 27
// and hands the list to the shot-boundary library, which returns the shots as
// pairs of first and last frame (both inclusive, counted from the producer's
// in point). One caller, one thread at a time.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Mlt {
class Producer;
class Profile;
} // namespace Mlt

// `shots` cut to `most`: the shots past the last one kept join it (a task
// holds at most so many entries, engines/TaskServices).
std::vector<std::pair<int, int>> shotsWithin(const std::vector<std::pair<int, int>>& shots, size_t most);

class Analyse_Mlt_TransNetV2
{
public:
    // Loads "models/SBDetection/SBDetection.onnx" beside the program.
    Analyse_Mlt_TransNetV2();
    // Loads the detector from another file.
    explicit Analyse_Mlt_TransNetV2(const std::string& modelPath);
    ~Analyse_Mlt_TransNetV2();
    Analyse_Mlt_TransNetV2(const Analyse_Mlt_TransNetV2&) = delete;
    Analyse_Mlt_TransNetV2& operator=(const Analyse_Mlt_TransNetV2&) = delete;

    void initOnnx();
    void setStopCallback(std::function<bool()> callback);
    void setProgressCallback(std::function<void(float)> callback);

    // `profile` must be 48 x 27; the call attaches an "affine" scaler to
    // `producer` that stays. Progress: reading 0 to 0.5, detection 0.5 to 1.
    std::vector<std::pair<int, int>> processVideo(Mlt::Profile& profile, Mlt::Producer& producer, float threshold);

    bool isReady() const { return m_ready; }
    const std::string& errorText() const { return m_error; }

private:
    void load(const std::string& modelPath);
    friend bool my_stop_callback(void* user);
    friend void my_progress_callback(float p, void* user);

    void* m_transnet_obj = nullptr;
    std::function<bool()> m_stop_callback;
    std::function<void(float)> m_progress_callback;
    bool m_ready = false;
    std::string m_error;
};

// Trampolines handed to the library with the detector as the user pointer.
bool my_stop_callback(void* user);
void my_progress_callback(float p, void* user);
