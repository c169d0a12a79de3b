#pragma once

// The remix builder: cuts a source video into shots with the shot detector
// and rebuilds it inside a task document, one playlist per shot on the clip
// track, each optionally zoomed and shifted at random or mirrored, then adds
// what the options ask from a material library: corner stickers, a
// full-screen overlay blended additively, background music on a track of its
// own. Detection reads a producer of its own, so nothing of it stays on the
// task's clips. Every random draw comes from `m_random` (Qt's process-wide
// generator unless a caller gives a seeded one).

#include "engines/TaskServices.h"
#include "remix/ProducerGroup.h"
#include "remix/VideorRemixingOBJ_Parameters.h"

#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mlt++/Mlt.h>
#include <utility>
#include <vector>

class DraftContentObj;

using RemixShots = std::vector<std::pair<int, int>>;

class VideorRemixingOBJ
{
public:
    VideorRemixingOBJ();

    // Shots of the source, (first, last) frame pairs counted at the source's
    // own rate; empty when the file is refused, the detector fails or `stop`
    // answers true (*error then says which). Any thread; the task is not
    // involved.
    static RemixShots detectShots(const QString& path, const std::function<bool()>& stop = {},
                                  const std::function<void(float)>& progress = {}, QString* error = nullptr);

    // Builds the remix of `path` from its shots into a task whose timeline
    // model exists (initMultitrackModel). False, with the task unchanged, when
    // the source cannot be opened or no shot lies inside it. The thread that
    // owns the task.
    bool buildFromShots(DraftContentObj& task, const QString& path, const RemixShots& shots, QString* error = nullptr);

    // The shots a remix holds at most: each is an entry of its own playlist
    // and one of the clip track, and a saved remix must open again within a
    // task's bounds (engines/TaskServices), the option stages' tracks too.
    // A task that holds more already keeps fewer: the room it has left.
    static constexpr int kMaxShots = (kMaxTaskEntries - 100) / 2;
    // What the option stages add at most: entries, gaps and tracks, and services.
    static constexpr int kStageRoom = 64;

    // Both steps on the calling thread.
    bool run_from_filePath(DraftContentObj& task, QString& path, QString* error = nullptr);

    // A random zoom of 0.98 to 1.18 about the centre and one shift of -20 to
    // 20 pixels on both axes, as an "affine" filter on the shot.
    void random_add_affine(DraftContentObj& task, Mlt::Playlist& shot);
    static Mlt::Filter add_Filter_affine(Mlt::Profile& profile, const QString& rect);
    static Mlt::Filter add_Filter_mirror(Mlt::Profile& profile);

    // Up to n corner stickers from the library's first sub-group, each on a
    // new top video track, 100 x 100 pixels at 0.8 opacity, corners in the
    // order top left, bottom left, top right, bottom right.
    void random_add_png(DraftContentObj& task, int n);
    Mlt::Playlist add_png(const QString& rect, Mlt::Producer& producer, DraftContentObj* task, int D, bool repeat,
                          float alpha);
    // One overlay from the library's second sub-group over the whole frame,
    // silent, added to the picture below at 0.1 opacity, on a new top track.
    void run_add_png_Full(DraftContentObj& task);
    Mlt::Playlist add_png_Full(Mlt::Producer& producer, DraftContentObj* task, int D, bool repeat);
    // One clip of the "BJ_MP3" sub-group at volume 0.1 under the whole
    // timeline, on a new audio track.
    void run_add_bj_mp3(DraftContentObj& task);
    Mlt::Playlist get_bj_mp3(DraftContentObj* task, int D, float volume);
    void noteRefusal(const QString& path, const QString& why);

    // Opens a library clip on `profile` as what checkMaterial finds it:
    // pictures with "pixbuf", videos and sounds with "avformat"; a video of
    // fewer than kFewFrames frames is held as a picture. A picture can be
    // played for `length` frames. Null, with the reason in *why, when the
    // file is refused or does not open.
    static std::unique_ptr<Mlt::Producer> openMaterial(Mlt::Profile& profile, const QString& path, int length,
                                                       bool* isVideo, QString* why = nullptr);
    static constexpr int kFewFrames = 5;

    ProducerGroup* m_library = nullptr;  // not owned
    // The materials the last stages left out, each as "path: reason".
    QStringList m_refusedMaterials;
    // How many shots the last build joined to the last one it kept, the
    // remix holding no more (0 when every shot is a clip of its own).
    int m_joinedShots = 0;
    VideorRemixingOBJ_Parameters m_parameters;
    QRandomGenerator* m_random = QRandomGenerator::global();
};
