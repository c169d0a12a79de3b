/*
 * Wraps an MLT filter whose `child` field points back to the C++ object, so that the static
 * callbacks can find it. Processing a frame only queues work on it; when the image is asked for,
 * the queued callback works out the rectangle for that position, copies the text settings to an
 * inner "text" filter, stacks that filter on the same frame and fetches the image through it. The
 * properties set in the constructor are the defaults, read again for each image, so a change shows
 * from the next one rendered.
 */
#include "engines/FenraText_CustomFilter.h"

#include <QDebug>
#include <QString>

namespace {
// Passed on to the child "text" filter as stored, after "argument" and "geometry".
const char* const kPassedOn[] = {"family", "size",     "weight",  "style",       "fgcolour",       "bgcolour",
                                 "olcolour", "pad",     "halign", "valign", "outline", "pixel_ratio", "_filter_private"};
} // namespace

FenraText_CustomFilter::FenraText_CustomFilter(mlt_profile profile, const char*, const char* arg)
    : Mlt::Filter(mlt_filter_new())
    , m_profile(profile)
{
    // The wrapper took its own reference; drop the one from mlt_filter_new.
    dec_ref();
    mlt_filter filter = get_filter();
    if (!filter)
        return;
    // Both links must be set before a frame arrives: MLT calls `process`, and the image callback
    // gets from the plain C filter to this object through `child`.
    filter->child = this;
    filter->process = filter_process;
    // The factory gives its services their profile; this filter is made by hand.
    set("_profile", profile, 0);
    set("av.x", 0.0);
    set("av.y", 0.8);
    set("av.w", 1.0);
    set("av.h", 0.2);
    set("size", 48);
    set("family", "Sans");
    set("style", "normal");
    set("fgcolour", "0xffffffff");
    set("bgcolour", "0x00000000");
    set("olcolour", "0x000000ff");
    set("pad", "5");
    set("weight", "400");
    set("halign", "center");
    set("valign", "top");
    set("outline", "0");
    set("pixel_ratio", 1.0);
    set("_filter_private", 1);
    set("color", "#ffffff");
    set("filter_version", filter_version);
    if (arg)
        set("argument", arg);
    // An event has to be registered before it can be listened to. The handle is kept so that the
    // destructor can block the listener.
    mlt_events_register(get_properties(), "closeObj");
    m_closeListener = mlt_events_listen(get_properties(), this, "closeObj",
                                        reinterpret_cast<mlt_listener>(&FenraText_CustomFilter::closeObj));
}

FenraText_CustomFilter::~FenraText_CustomFilter()
{
    // The MLT filter may outlive this object (a producer holds it): its frames
    // then pass through, and a second "closeObj" finds no listener.
    if (m_closeListener)
        mlt_event_block(m_closeListener);
    if (mlt_filter filter = get_filter())
        filter->child = nullptr;
    // Still null when no image was ever requested, which delete accepts.
    delete m_child;
    m_child = nullptr;
    qDebug() << "清除自定义滤镜";
}

void FenraText_CustomFilter::closeObj(mlt_properties, FenraText_CustomFilter* self, mlt_event_data)
{
    // Runs the destructor, which gives up the wrapper's reference to the MLT filter; after this
    // line `self` must not be touched.
    delete self;
    qDebug() << "删除自定义滤镜";
}

void FenraText_CustomFilter::initFilter()
{
    // A failed lookup is not retried: `m_child` is then a non-null but invalid wrapper, so callers
    // test is_valid() and not the pointer.
    std::call_once(m_childCreated, [this] {
        m_child = new Mlt::Filter(m_profile, "text");
        qDebug() << "m_qtext是否可用" << m_child->is_valid();
    });
}

mlt_frame FenraText_CustomFilter::filter_process(mlt_filter filter, mlt_frame frame)
{
    // The frame's stack is last in, first out: MLT pops the callback first, and the callback then
    // pops the filter. Swapping the two pushes would break both.
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int FenraText_CustomFilter::filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                                             int* height, int writable)
{
    mlt_filter filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    auto* self = static_cast<FenraText_CustomFilter*>(filter->child);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const mlt_position position = mlt_filter_get_position(filter, frame);
    const mlt_position length = mlt_filter_get_length2(filter, frame);
    *format = mlt_image_rgba;
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "resize_alpha", 255);
    if (!self)
        return mlt_frame_get_image(frame, image, format, width, height, writable);

    // This block only feeds the log; nothing in it affects the picture.
    mlt_producer producer = mlt_frame_get_original_producer(frame);
    if (producer && mlt_producer_is_cut(producer)) {
        mlt_producer parent = mlt_producer_cut_parent(producer);
        if (mlt_service_identify(MLT_PRODUCER_SERVICE(parent)) != mlt_service_chain_type) {
            qDebug() << "开始 长度" << mlt_producer_get_in(parent) + mlt_filter_get_in(filter)
                     << mlt_producer_get_playtime(parent) - mlt_filter_get_in(filter);
        }
    }

    self->initFilter();
    qDebug() << "宽高" << (self->m_profile ? self->m_profile->width : 0);

    auto percent = [&](const char* name) {
        return QString::number(mlt_properties_anim_get_double(properties, name, position, length) * 100, 'g', 6);
    };
    // With the defaults 0, 0.8, 1 and 0.2 this gives "0%/80%:100%x20%:100".
    const QString geometry = QStringLiteral("%1%/%2%:%3%x%4%:%5")
                                 .arg(percent("av.x"), percent("av.y"), percent("av.w"), percent("av.h"),
                                      QStringLiteral("100"));
    qDebug() << "Geometry:" << geometry;

    // Without MLT's "text" filter the frame passes through untouched.
    if (!self->m_child->is_valid())
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    Mlt::Filter& child = *self->m_child;
    child.set("argument", mlt_properties_get(properties, "argument"));
    child.set("geometry", geometry.toUtf8().constData());
    for (const char* name : kPassedOn)
        child.set(name, mlt_properties_get(properties, name));
    // Stacks the child's own callback on the frame, so the fetch below runs it, and it in turn
    // fetches the picture underneath. The properties must be set before that fetch.
    mlt_filter_process(child.get_filter(), frame);
    return mlt_frame_get_image(frame, image, format, width, height, writable);
}

mlt_filter filter_FenraText_CustomFilter_init(mlt_profile profile, mlt_service_type, const char* id, char* arg)
{
    auto* object = new FenraText_CustomFilter(profile, id, arg);
    mlt_filter filter = object->get_filter();
    if (!filter) {
        delete object;
        return nullptr;
    }
    // The count is now two, one for the wrapper and one for the caller, so the filter outlasts the
    // object when "closeObj" deletes it.
    mlt_properties_inc_ref(MLT_FILTER_PROPERTIES(filter));
    return filter;
}
