/*
 * Keeps a segment's timing values and uuid beside an MLT service that it takes over as a raw
 * pointer and lends out again.
 */
#include "document/BasicSegmentItem.h"

#include <mlt++/MltService.h>

BasicSegmentItem::BasicSegmentItem(Mlt::Service* service, qint64 start, qint64 duration,
                                   qint64 in, const QUuid& uuid)
    : start(start)
    , duration(duration)
    , in(in)
    , uuid(uuid)
    , service_(service)
{
}

BasicSegmentItem::~BasicSegmentItem() = default;

Mlt::Service* BasicSegmentItem::getMltService() const
{
    return service_.get();
}

void BasicSegmentItem::setMltService(Mlt::Service* service)
{
    // Lets go of the service held before, so pointers got earlier from getMltService() must no
    // longer be used.
    service_.reset(service);
}
