// fenra-task-picture: draws the batch rows' pictures of task texts for the
// program (document/TaskPictureProcess), on fd 3, one after another, until
// the program closes it. Its processor time and memory are the opening's:
// the program ends it when they pass what opening a project may take.

#include "document/KeyFramePicture.h"
#include "document/RowPictures.h"
#include "document/TaskPictureProcess.h"
#include "engines/FenraMlt.h"

#include <QCoreApplication>
#include <malloc.h>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // The window's threads come first: the pictures are drawn in the background.
    setpriority(PRIO_PROCESS, 0, 10);
    QCoreApplication app(argc, argv);
    bool mltStarted = false;
    return TaskPictureProcess::serve(3, 3, [&mltStarted](const QString& text) {
        // A clip's key frame needs only its decoder (one thread: a picture's
        // cost is this process's alone, one core at most).
        if (const std::optional<KeyFrameRequest> request = KeyFrameRequest::decoded(text)) {
            const QImage picture = keyFramePicture(*request, 1);
            // A 4K decoder's tables and frames (200 MB and more at 10 bits)
            // go back to the system: kept, they would pass what a helper may
            // hold, and the next picture would start a new helper.
            malloc_trim(0);
            return picture;
        }
        // A timeline that shows no clip at its middle is drawn: MLT and the
        // program's services, started once; no filter catalogue.
        if (!mltStarted) {
            FenrainitMlt(QString());
            mltStarted = true;
        }
        const QImage picture = RowPictures::thumbnailOf(text, 1);
        // MLT's pool keeps its frame blocks for the next picture, which would
        // otherwise fault them in again (half a 4K picture's cost); what else
        // the drawing held goes back to the system.
        malloc_trim(0);
        return picture;
    });
}
