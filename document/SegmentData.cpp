/*
 * Owns the segment's service wrapper through a unique_ptr; the destructor sits here, where
 * Mlt::Service is complete, because deleting the wrapper needs the full type.
 */
#include "document/SegmentData.h"

#include <mlt++/MltService.h>

SegmentData::SegmentData(Mlt::Service* service, qint64 start, qint64 duration,
                                   qint64 in, const QUuid& uuid)
    : start(start)
    , duration(duration)
    , in(in)
    , uuid(uuid)
    , service_(service)
{
}

SegmentData::~SegmentData() = default;

Mlt::Service* SegmentData::getMltService() const
{
    return service_.get();
}

void SegmentData::setMltService(Mlt::Service* service)
{
    service_.reset(service);
}
