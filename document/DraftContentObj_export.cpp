/*
 * Turns the task's timeline into a video file. A plain export checks that it may start and that no
 * AI patch is missing, then hands a saved copy of the timeline to the exporter; the run that
 * inpaints meanwhile enters at the last step with a frame gate.
 */
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/VideoExporter.h"

int DraftContentObj::ExportVideo(const QString& path, Mlt::Service*, QString* error)
{
    return exportTo(path, [this](double fraction) { setProgress(fraction); }, error);
}

// ExportFinished here means nothing stands in the way. Callers treat any non-zero result as a
// refusal, so that value must stay zero. A stop leaves the error text untouched.
int DraftContentObj::exportCanBegin(QString* error) const
{
    if (stopFlag && stopFlag->load())
        return ExportStopped;
    if (!model || !model->tractor()) {
        if (error)
            *error = QStringLiteral("任务没有时间线，无法导出");
        return ExportFailed;
    }
    return ExportFinished;
}

int DraftContentObj::exportTo(const QString& path, const std::function<void(double)>& progress, QString* error)
{
    if (const int refused = exportCanBegin(error))
        return refused;
    // Every frame of an AI region needs its patch: without it the frame
    // would keep its subtitle under a "no cache" note.
    const QString missing = missingPatchesProblem();
    if (!missing.isEmpty()) {
        if (error)
            *error = missing;
        return ExportFailed;
    }
    // The text and the range are taken once: later edits do not reach this export.
    return exportXml(saveXML(), model->getDuration(), path, progress, error);
}

int DraftContentObj::exportXml(const QString& xml, int duration, const QString& path,
                               const std::function<void(double)>& progress, QString* error, const ExportGate& gate)
{
    const auto stopped = [this] { return stopFlag && stopFlag->load(); };
    VideoExporter exporter(profile, xml, duration, path);
    exporter.setStop(stopped);
    exporter.setFrameGate(gate);
    // The division is done in double: 50 of 200 frames report 0.25, where integers would give 0.
    exporter.setProgress([&progress](int done, int total) { progress(double(done) / total); });
    const VideoExporter::Result result = exporter.run();
    exportTotalFrames = exporter.frameCount();
    // Overwrites the caller's text whatever the result, so the return value decides, not the text.
    if (error)
        *error = exporter.error();
    switch (result) {
    case VideoExporter::Finished:
        return ExportFinished;
    case VideoExporter::Stopped:
        return ExportStopped;
    case VideoExporter::Failed:
        break;
    }
    return ExportFailed;
}
