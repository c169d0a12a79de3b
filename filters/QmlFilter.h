#pragma once

// Keyframe-aware access to the rectangle properties of one MLT filter: the one
// place that decides between a plain value and a keyframe, which type a new
// keyframe gets, over which duration keyframes count, and how a rectangle
// stored in percent becomes pixels.

#include <QObject>
#include <QRectF>
#include <QString>
#include <mlt++/Mlt.h>

class QmlFilter : public QObject
{
    Q_OBJECT
public:
    QmlFilter(Mlt::Service& service, QObject* parent = nullptr);
    ~QmlFilter() override;

    // Frames over which the filter's keyframes are interpreted; 1 for an
    // invalid service.
    int duration();
    // The plain rectangle (position < 0) or the one at a frame. A percent
    // rectangle is scaled to the profile's pixels; without a profile size it
    // cannot be, and the answer is empty with *ok false.
    QRectF getRect(const QString& name, int position, bool* ok = nullptr);
    // A plain value (position < 0) or a keyframe; type -1 lets getKeyframeType
    // choose. Emits changed() only when something was written.
    void set(const QString& name, const QRectF& rect, int position = -1,
             mlt_keyframe_type type = mlt_keyframe_type(-1));
    void set(const QString& name, double x, double y, double width, double height, double opacity = 1.0,
             int position = -1, mlt_keyframe_type type = mlt_keyframe_type(-1));

    // The type for a write at `position`: that of a keyframe already there,
    // else the given one, else that of the keyframe before (linear when none).
    static mlt_keyframe_type getKeyframeType(Mlt::Animation& animation, int position, mlt_keyframe_type type);

    // The frame size of the service's profile; empty when it has none.
    QSize profileSize() const;

signals:
    void changed(QString name);

private:
    Mlt::Service m_service;
    Mlt::Producer m_producer;
};
