#pragma once

// One segment of a timeline track: where it sits, how long it is, where it
// starts in its source, and the MLT service it stands for. Plain data with no
// widget dependency, so the model can rebuild a track from segments and the
// segment timeline can build its items on top of it.

#include <QUuid>
#include <QtGlobal>
#include <memory>

namespace Mlt {
class Service;
} // namespace Mlt

class SegmentData
{
public:
    SegmentData() = default;
    // Takes ownership of the service wrapper (the MLT service itself stays shared).
    SegmentData(Mlt::Service* service, qint64 start, qint64 duration, qint64 in,
                     const QUuid& uuid = QUuid());
    virtual ~SegmentData();

    SegmentData(const SegmentData&) = delete;
    SegmentData& operator=(const SegmentData&) = delete;

    // The service the segment stands for (the clip's producer for a clip
    // segment), or null. The segment keeps ownership.
    Mlt::Service* getMltService() const;
    // Replaces the service; takes ownership of the new wrapper.
    void setMltService(Mlt::Service* service);

    qint64 start = 0;     // frame position on the timeline
    qint64 duration = 0;  // frame count
    qint64 in = 0;        // in point of the clip in its source
    QUuid uuid;           // uuid of the segment's service

private:
    std::unique_ptr<Mlt::Service> service_;
};
