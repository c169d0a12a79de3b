/*
 * Reads and writes the rectangles of one MLT service, as a plain value or at a frame. The
 * constructor looks up the producer the service is attached to, and duration() falls back on it
 * when the service has no range of its own. getRect() and set() both hand that duration to MLT, so
 * reading and writing count keyframes over the same length. getRect() also needs profileSize() to
 * scale percent, while set() stores the numbers as given, leaves the keyframe type to
 * getKeyframeType() and emits changed() after a write.
 */
#include "filters/QmlFilter.h"

#include <QDebug>
#include <cmath>

QmlFilter::QmlFilter(Mlt::Service& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
{
    if (!m_service.is_valid())
        return;
    // The object the filter is attached to: MLT keeps it in "service" for a
    // filter, in "chain" for a link.
    const char* key = nullptr;
    if (m_service.type() == mlt_service_filter_type)
        key = "service";
    else if (m_service.type() == mlt_service_link_type)
        key = "chain";
    // For another type of service, or one not attached yet, m_producer stays invalid and
    // duration() gets no range from it.
    if (key) {
        if (auto attached = static_cast<mlt_producer>(m_service.get_data(key)))
            m_producer = Mlt::Producer(attached);
    }
}

QmlFilter::~QmlFilter() = default;

QSize QmlFilter::profileSize() const
{
    // Asked each time: the profile belongs to whoever made the service.
    auto& service = const_cast<Mlt::Service&>(m_service);
    const mlt_profile profile = service.is_valid() ? service.get_profile() : nullptr;
    // A profile without a usable size counts as none, so callers need only test isEmpty().
    if (!profile || profile->width <= 0 || profile->height <= 0)
        return {};
    return QSize(profile->width, profile->height);
}

int QmlFilter::duration()
{
    if (!m_service.is_valid())
        return 1;
    // An in and out of 0 count as no range. A link's own in and out are not looked at; it is
    // measured by its producer.
    const bool ownRange = m_service.type() != mlt_service_link_type
                          && (m_service.get_int("in") != 0 || m_service.get_int("out") != 0);
    int out = 0;
    int in = 0;
    if (ownRange) {
        out = m_service.get_int("out");
        in = m_service.get_int("in");
    } else if (m_producer.is_valid()) {
        // A range noted on the producer for its filters goes before the producer's own in and out;
        // each end is looked up separately.
        out = m_producer.get("_vantrel:filter_out") ? m_producer.get_int("_vantrel:filter_out")
                                                     : m_producer.get_out();
        in = m_producer.get("_vantrel:filter_in") ? m_producer.get_int("_vantrel:filter_in") : m_producer.get_in();
    }
    // Both ends are inclusive: in 10 and out 59 make 50 frames. With neither a range nor a
    // producer both stay 0 and the answer is 1.
    return out - in + 1;
}

QRectF QmlFilter::getRect(const QString& name, int position, bool* ok)
{
    if (ok)
        *ok = true;
    const QByteArray key = name.toUtf8();
    // An absent property also gives an empty rectangle, but *ok stays true; false is kept for a
    // percent value that cannot be scaled.
    if (!m_service.is_valid() || !m_service.get(key.constData()))
        return {};
    const mlt_rect r = position < 0 ? m_service.get_rect(key.constData())
                                    : m_service.anim_get_rect(key.constData(), position, duration());
    // Only the property's text shows the unit, since an mlt_rect holds bare numbers.
    if (!QString::fromUtf8(m_service.get(key.constData())).contains(QLatin1Char('%')))
        return QRectF(r.x, r.y, r.w, r.h);
    // MLT reads percent as fractions of the frame.
    const QSize size = profileSize();
    if (size.isEmpty()) {
        qWarning() << "QmlFilter: no profile size to scale the percent rectangle" << name;
        if (ok)
            *ok = false;
        return {};
    }
    // With a frame 1920 wide, an x of 0.25 becomes 480; rounding gives whole pixels.
    return QRectF(std::round(r.x * size.width()), std::round(r.y * size.height()), std::round(r.w * size.width()),
                  std::round(r.h * size.height()));
}

void QmlFilter::set(const QString& name, const QRectF& rect, int position, mlt_keyframe_type type)
{
    set(name, rect.x(), rect.y(), rect.width(), rect.height(), 1.0, position, type);
}

void QmlFilter::set(const QString& name, double x, double y, double width, double height, double opacity,
                    int position, mlt_keyframe_type type)
{
    if (!m_service.is_valid())
        return;
    const QByteArray key = name.toUtf8();
    const char* k = key.constData();
    if (position < 0) {
        const mlt_rect current = m_service.get_rect(k);
        // Asking for the text tells an absent property from a stored rectangle of zeros, whose
        // first write must not be skipped.
        if (m_service.get(k) && current.x == x && current.y == y && current.w == width && current.h == height
            && current.o == opacity)
            return;
        m_service.set(k, x, y, width, height, opacity);
        emit changed(name);
        return;
    }
    const int length = duration();
    // Has to come before get_animation: MLT builds a property's animation from its text on an
    // animated read, and get_animation only hands over one already built.
    const mlt_rect current = m_service.anim_get_rect(k, position, length);
    Mlt::Animation animation(m_service.get_animation(k));
    // Equal numbers are a reason to skip only where a keyframe exists; an interpolated value that
    // happens to match still needs its key.
    if (animation.is_valid() && animation.is_key(position) && current.x == x && current.y == y
        && current.w == width && current.h == height && current.o == opacity)
        return;
    if (!animation.is_valid() || animation.key_count() <= 0) {
        // A plain value would otherwise become the first keyframe.
        m_service.clear(k);
    }
    const mlt_keyframe_type chosen =
        animation.is_valid() ? getKeyframeType(animation, position, type) : mlt_keyframe_linear;
    m_service.anim_set(k, mlt_rect{x, y, width, height, opacity}, position, length, chosen);
    emit changed(name);
}

mlt_keyframe_type QmlFilter::getKeyframeType(Mlt::Animation& animation, int position, mlt_keyframe_type type)
{
    if (!animation.is_valid())
        return mlt_keyframe_linear;
    // Undecided is -1 because 0 is a type itself, mlt_keyframe_discrete.
    int result = -1;
    // Keyframes come in frame order, so the search can stop at the first one past the position.
    for (int i = 0; i < animation.key_count(); ++i) {
        const int frame = animation.key_get_frame(i);
        if (frame == position) {
            result = animation.key_get_type(i);
            break;
        }
        if (frame > position)
            break;
    }
    if (result < 0 && type >= 0)
        result = type;
    if (result < 0) {
        // The int overload answers 1 (an error code) when there is no earlier
        // keyframe, which would read the type at frame 1.
        int previous = 0;
        // previous_key answers false on success. With keys at 0 and 50 and a write at 30, the type
        // comes from the key at 0.
        if (!animation.previous_key(position, previous))
            result = animation.keyframe_type(previous);
    }
    return result < 0 ? mlt_keyframe_linear : mlt_keyframe_type(result);
}
