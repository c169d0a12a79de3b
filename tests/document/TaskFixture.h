#pragma once

// Opening a task headless the way the batch page does: a new document, an
// empty timeline, then the video file.

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"

#include <QString>
#include <memory>

namespace fenra::test {

inline std::unique_ptr<DraftContentObj> importTask(const QString& path)
{
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    task->setUrl(path.toStdString());
    return task;
}

// The playlist of the clip track (the model's last row).
inline Mlt::Playlist clipTrack(DraftContentObj& task)
{
    return task.model->getTrackPlaylist(task.model->rowCount() - 1);
}

} // namespace fenra::test
