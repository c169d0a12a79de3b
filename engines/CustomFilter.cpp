#include "engines/CustomFilter.h"

#include "engines/ExactMedianBlur.h"
#include "engines/PatchHandOver.h"
#include "engines/RemovalParameters.h"
#include "engines/Yuv420Region.h"
#include "engines/YuvMedianBlur.h"
#include "platform/Inpainting.h"
#include "platform/PatchDistanceMetric.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mlt++/MltAnimation.h>
#include <mlt++/MltProducer.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

namespace {

// Guards every object's child pointer, user count and closing flag, so that a
// callback never picks up an object that "closeObj" is deleting.
std::mutex& lifetimeMutex()
{
    static std::mutex mutex;
    return mutex;
}

Mlt::Filter* makeHelper(mlt_profile profile, const char* id)
{
    auto* helper = new Mlt::Filter(profile, id);
    if (!helper->is_valid()) {
        qWarning() << "Fenra.fullPixType: no helper service" << id;
        delete helper;
        return nullptr;
    }
    return helper;
}

// avfilter helpers rebuild their graph whenever an option is written, even with
// the same value: write only what changed.
void setIfChanged(Mlt::Filter* helper, const char* name, int value)
{
    const char* now = helper->get(name);
    if (!now || QByteArray(now) != QByteArray::number(value))
        helper->set(name, value);
}

void setIfChanged(Mlt::Filter* helper, const char* name, double value)
{
    if (!helper->get(name) || helper->get_double(name) != value)
        helper->set(name, value);
}

void runHelper(Mlt::Filter* helper, mlt_frame frame)
{
    if (helper)
        mlt_filter_process(helper->get_filter(), frame);
}

} // namespace

// One call of the image callback: the caller's arguments and the one fetch.
// A caller that asks for yuv420p (the export) gets the frame's own image, and
// a treatment converts only the part it needs to RGBA and back; any other
// request is served in RGBA, which the treatments change in place.
struct CustomFilter::Request
{
    mlt_frame frame;
    uint8_t** image;
    mlt_image_format* format;
    int* width;
    int* height;
    int writable;
    bool fetched = false;
    int result = 0;
    YuvColour colour;

    // The image below, fetched once. Treatments that change pixels in place ask
    // for a buffer of the frame's own, as MLT's in-place filters do.
    int fetch(bool forWriting = false)
    {
        if (!fetched) {
            result = mlt_frame_get_image(frame, image, format, width, height, forWriting ? 1 : writable);
            fetched = true;
            mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
            colour = YuvColour::of(mlt_properties_get_int(properties, "colorspace"),
                                   mlt_properties_get_int(properties, "full_range") != 0);
        }
        return result;
    }
    bool isRgba() const { return fetched && result == 0 && *image && *format == mlt_image_rgba; }
    bool isYuv() const
    {
        return fetched && result == 0 && *image && *format == mlt_image_yuv420p && *width % 2 == 0
            && *height % 2 == 0;
    }
    bool usable() const { return isRgba() || isYuv(); }
    cv::Rect bounds() const { return cv::Rect(0, 0, *width, *height); }
    cv::Mat matrix() const { return cv::Mat(*height, *width, CV_8UC4, *image); }
    Yuv420Image yuv() const { return Yuv420Image::over(*image, *width, *height); }
    // The rectangle inside the buffer as fetched (it may differ from the request).
    cv::Rect clip(const cv::Rect& rect) const { return rect & bounds(); }

    // RGBA pixels of `area`: the frame's own buffer, or a converted copy.
    cv::Mat rgba(const cv::Rect& area) const
    {
        return isYuv() ? Yuv420Region::toRgba(yuv(), area, colour) : matrix()(area);
    }
    // Puts `write` of the pixels that rgba(area) gave back into the frame (an
    // RGBA frame was changed in place already).
    void commit(const cv::Mat& pixels, const cv::Rect& area, const cv::Rect& write)
    {
        if (isYuv() && !write.empty()) {
            Yuv420Image target = yuv();
            Yuv420Region::fromRgba(target, pixels, area, write & area, colour);
        }
    }
};

mlt_filter filter_fullPixType_init(mlt_profile profile, mlt_service_type, const char*, char*)
{
    auto* object = new CustomFilter(profile, nullptr, nullptr);
    if (!object->is_valid()) {
        delete object;
        return nullptr;
    }
    return object->get_filter();
}

CustomFilter::CustomFilter(mlt_profile profile, const char*, const char*)
    : Mlt::Filter(mlt_filter_new())
    , m_profile(profile)
{
    mlt_filter filter = get_filter();
    if (!filter)
        return;
    // The new filter's first reference goes to the factory's caller; the
    // wrapper above took a second one for this object.
    filter->child = this;
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_events_register(properties, "closeObj");
    m_closeListener = mlt_events_listen(properties, this, "closeObj", reinterpret_cast<mlt_listener>(closeObj));
    set("filter_version", m_filterVersion);
}

CustomFilter::~CustomFilter()
{
    delete m_avgBlur;
    delete m_fullColor;
    delete m_delogo;
    delete m_maskStart;
    delete m_alphaSpot;
    delete m_maskApply;

    if (get_filter()) {
        removePatchFolder();
        mlt_filter filter = get_filter();
        {
            std::lock_guard<std::mutex> lock(lifetimeMutex());
            if (filter->child == this)
                filter->child = nullptr;
        }
        if (!m_closing && m_closeListener)
            mlt_event_block(m_closeListener);
    }
    // Mlt::Filter's destructor releases this object's reference.
    m_keyFrameMask.release();
    qDebug() << "清除自定义滤镜";
}

void CustomFilter::removePatchFolder()
{
    const char* dir = get("AIpatchingPatchDir");
    if (!dir || !*dir)
        return;
    const QString path = QString::fromUtf8(dir);
    const QString uuid = QString::fromUtf8(get("_vantrel:uuid"));
    // The folder comes from a project file that may be someone else's: only the
    // filter's own uuid folder, never a link, is removed.
    if (!RemovalParameters::isOwnPatchFolder(path, uuid)) {
        qWarning() << "Fenra.fullPixType: not the filter's own patch folder, kept:" << path;
        return;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        qDebug() << "目录不存在:" << path;
        return;
    }
    // A link anywhere along the path (not only its last part) would make the
    // removal reach a folder outside the project.
    if (info.isSymLink() || !info.isDir() || info.canonicalFilePath() != QDir::cleanPath(info.absoluteFilePath())) {
        qWarning() << "Fenra.fullPixType: patch folder is not a plain folder, kept:" << path;
        return;
    }
    if (QDir(path).removeRecursively())
        qDebug() << "✅ 成功删除目录:" << path;
    else
        qWarning() << "❌ 删除目录失败:" << path;
}

void CustomFilter::closeObj(mlt_properties, CustomFilter* self, mlt_event_data)
{
    if (!self)
        return;
    bool deleteNow = false;
    mlt_event listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(lifetimeMutex());
        if (self->m_closing)
            return;
        self->m_closing = true;
        self->get_filter()->child = nullptr;
        deleteNow = self->m_users == 0;
        listener = self->m_closeListener;
    }
    // From here a consumer thread leaving the callback may delete the object.
    // The event stays registered on the filter; it must not reach a deleted object.
    mlt_event_block(listener);
    if (deleteNow)
        delete self;
    qDebug() << "bbb删除自定义滤镜";
}

CustomFilter* CustomFilter::acquire(mlt_filter filter)
{
    std::lock_guard<std::mutex> lock(lifetimeMutex());
    auto* self = static_cast<CustomFilter*>(filter->child);
    if (self)
        ++self->m_users;
    return self;
}

void CustomFilter::release(CustomFilter* self)
{
    bool deleteNow = false;
    {
        std::lock_guard<std::mutex> lock(lifetimeMutex());
        deleteNow = --self->m_users == 0 && self->m_closing;
    }
    if (deleteNow)
        delete self;
}

mlt_frame CustomFilter::filter_process(mlt_filter filter, mlt_frame frame)
{
    // The frame holds the filter until it is closed: a frame may be rendered
    // after the filter has left its playlist and its other holders.
    mlt_properties_inc_ref(MLT_FILTER_PROPERTIES(filter));
    char key[64];
    std::snprintf(key, sizeof(key), "_fenra.fullPixType.%p", static_cast<void*>(filter));
    mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, filter, 0,
                            reinterpret_cast<mlt_destructor>(mlt_filter_close), nullptr);

    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int CustomFilter::filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                                   int* height, int writable)
{
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const mlt_position position = mlt_filter_get_position(filter, frame);
    if (*format != mlt_image_yuv420p || *width % 2 || *height % 2) {
        *format = mlt_image_rgba;
        mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "resize_alpha", 255);
    }

    Request request{frame, image, format, width, height, writable};
    if (CustomFilter* self = acquire(filter)) {
        // Nothing thrown may cross into MLT: the frame then goes on as fetched.
        try {
            self->render(request, position);
        } catch (const std::exception& e) {
            qWarning() << "Fenra.fullPixType: frame" << position << "left untreated:" << e.what();
        } catch (...) {
            qWarning() << "Fenra.fullPixType: frame" << position << "left untreated";
        }
        release(self);
    }
    return request.fetch();
}

int CustomFilter::initFilter()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_initialized)
        return 0;
    m_initialized = true;

    set("AIpatchingStatus", 1);
    set("AIPatchingMaskdilation_size", 40);

    if ((m_avgBlur = makeHelper(m_profile, "avfilter.avgblur"))) {
        m_avgBlur->set("av.sizeX", 200);
        m_avgBlur->set("av.sizeY", 150);
        m_avgBlur->set("av.planes", 15);
    }
    if ((m_fullColor = makeHelper(m_profile, "Fenra.fullcolor")))
        m_fullColor->set("color", "#f80000");
    if ((m_delogo = makeHelper(m_profile, "avfilter.delogo"))) {
        m_delogo->set("av.x", "10");
        m_delogo->set("av.y", "10");
        m_delogo->set("av.w", "10");
        m_delogo->set("av.h", "10");
        m_delogo->set("av.show", "0");
    }
    m_maskStart = makeHelper(m_profile, "mask_start");
    m_alphaSpot = makeHelper(m_profile, "frei0r.alphaspot");
    qDebug() << "mask_start数量" << (m_maskStart ? m_maskStart->filter_count() : 0);
    if (m_alphaSpot) {
        m_alphaSpot->set("1", 0.5);
        m_alphaSpot->set("2", 0.5);
        m_alphaSpot->set("3", 0.2);
        m_alphaSpot->set("4", 0.3);
        m_alphaSpot->set("6", 0);
    }
    m_maskApply = makeHelper(m_profile, "mask_apply");
    return 0;
}

void CustomFilter::render(Request& request, mlt_position p)
{
    initFilter();
    const int type = get_int("pixtype");
    const double ax = anim_get_double("av.x", p, 0);
    const double ay = anim_get_double("av.y", p, 0);
    const double aw = anim_get_double("av.w", p, 0);
    const double ah = anim_get_double("av.h", p, 0);
    const cv::Rect rect = RemovalParameters::region(*request.width, *request.height, ax, ay, aw, ah);
    if (rect.empty())
        return;

    switch (type) {
    case 1:
        colourBox(request, rect);
        return;
    case 2: {
        const int sigma = get_int("av.sizeX");
        if (sigma <= 0)
            return;
        request.fetch(true);
        const cv::Rect r = request.clip(rect);
        if (!request.usable() || r.empty())
            return;
        // The blur reads the kernel's reach around the rectangle, as on the whole frame.
        const int reach = (cvRound(sigma * 3 * 2 + 1) | 1) / 2 + 1;
        const cv::Rect area = request.clip(cv::Rect(r.x - reach, r.y - reach, r.width + 2 * reach,
                                                     r.height + 2 * reach));
        cv::Mat pixels = request.rgba(area);
        cv::Mat region = pixels(r - area.tl());
        cv::GaussianBlur(region, region, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);
        request.commit(pixels, area, r);
        return;
    }
    case 3:
        delogo(request, rect);
        return;
    case 4:
        inpaint(request, rect);
        return;
    case 5:
        aiPatch(request, rect, p);
        return;
    case 20:
        spotBlur(request, rect, ax, ay, aw, ah);
        return;
    case 99:
        return;
    default: {
        request.fetch(true);
        const cv::Rect r = request.clip(rect);
        if (!request.usable() || r.empty())
            return;
        const int aperture = RemovalParameters::medianAperture(get_int("medianBlur_ksize"));
        // A wide median on the frame's own planes, shrunk: the exact one of
        // the colour pixels would cost the export as much as the encoding.
        if (request.isYuv() && aperture >= kYuvMedianAperture) {
            Yuv420Image image = request.yuv();
            yuvMedianBlur(image, r, aperture);
            return;
        }
        cv::Mat region = request.rgba(r);
        exactMedianBlur(region, aperture);
        request.commit(region, r, r);
        return;
    }
    }
}

void CustomFilter::colourBox(Request& request, const cv::Rect& rect)
{
    // The box is filled here rather than by ffmpeg's drawbox: the same pixels,
    // without copying the whole frame into and out of a filter graph.
    request.fetch(true);
    const cv::Rect r = request.clip(rect);
    if (!request.usable() || r.empty())
        return;
    const mlt_color c = get_color("color");
    if (request.isYuv()) {
        Yuv420Image image = request.yuv();
        Yuv420Region::fill(image, r, cv::Scalar(c.r, c.g, c.b), request.colour);
        return;
    }
    request.matrix()(r).setTo(cv::Scalar(c.r, c.g, c.b, 255));
}

void CustomFilter::delogo(Request& request, const cv::Rect& rect)
{
    request.fetch(true);
    if (!request.usable())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_delogo)
        return;
    const int profileWidth = m_profile ? m_profile->width : *request.width;
    const int profileHeight = m_profile ? m_profile->height : *request.height;
    const cv::Rect area = RemovalParameters::delogoRegion(rect, profileWidth, profileHeight);
    qDebug() << rect.x << rect.y << rect.width << rect.height;
    qDebug() << "delogo" << area.x << area.y << area.width << area.height;
    setIfChanged(m_delogo, "av.x", area.x);
    setIfChanged(m_delogo, "av.y", area.y);
    setIfChanged(m_delogo, "av.w", area.width);
    setIfChanged(m_delogo, "av.h", area.height);
    applyHelpersWithin(request, {m_delogo}, area);
}

void CustomFilter::applyHelpersWithin(Request& request, std::initializer_list<Mlt::Filter*> helpers,
                                      const cv::Rect& area, bool inRgba)
{
    // ffmpeg filters that work on YUV, and the mask pair's blending, change
    // pixels far from the rectangle by the colour round trip: the helpers run on
    // a copy of the frame, and only `area` comes back.
    const std::unique_ptr<mlt_frame_s, void (*)(mlt_frame)> copy(mlt_frame_clone(request.frame, 1), mlt_frame_close);
    if (!copy)
        return;
    const bool convert = inRgba && request.isYuv();
    if (convert) {
        // The helpers get the RGBA picture they get in the preview, converted
        // once: MLT 7.12's frei0r helpers crash on a cloned yuv420p frame.
        const cv::Mat rgba = request.rgba(request.bounds());
        const int size = rgba.cols * rgba.rows * 4;
        auto* buffer = static_cast<uint8_t*>(mlt_pool_alloc(size));
        std::memcpy(buffer, rgba.data, size);
        mlt_frame_set_image(copy.get(), buffer, size, mlt_pool_release);
        mlt_properties properties = MLT_FRAME_PROPERTIES(copy.get());
        mlt_properties_set_int(properties, "format", mlt_image_rgba);
        mlt_properties_set_int(properties, "width", rgba.cols);
        mlt_properties_set_int(properties, "height", rgba.rows);
    }
    for (Mlt::Filter* helper : helpers)
        runHelper(helper, copy.get());
    uint8_t* image = nullptr;
    mlt_image_format format = convert ? mlt_image_rgba : *request.format;
    int width = *request.width;
    int height = *request.height;
    if (mlt_frame_get_image(copy.get(), &image, &format, &width, &height, 0) || !image
        || width != *request.width || height != *request.height)
        return;
    const cv::Rect back = request.clip(area);
    if (back.empty())
        return;
    if (request.isYuv() && format == mlt_image_yuv420p) {
        Yuv420Image target = request.yuv();
        Yuv420Region::copy(Yuv420Image::over(image, width, height), target, back);
    } else if (format == mlt_image_rgba) {
        const cv::Mat result(height, width, CV_8UC4, image);
        if (request.isYuv())
            request.commit(result(back), back, back);
        else
            result(back).copyTo(request.matrix()(back));
    }
}

void CustomFilter::inpaint(Request& request, const cv::Rect& rect)
{
    request.fetch(true);
    cv::Rect r = request.clip(rect);
    if (!request.usable() || r.empty())
        return;
    // The inpainting reads the whole frame: a yuv420p frame is converted once.
    const cv::Rect whole = request.bounds();
    cv::Mat frame = request.rgba(whole);
    cv::Mat mask;
    getMaskfromCV(frame, mask, r);

    cv::Mat bgr;
    cv::cvtColor(frame, bgr, cv::COLOR_RGBA2BGR);
    const double radius = RemovalParameters::inpaintRadius(get_double("cv_inpaint_inpaintRadius"));
    const int method = get_int("cv_inpaint_type");
    cv::Mat result;
    if (method == 0) {
        cv::inpaint(bgr, mask, result, radius, cv::INPAINT_TELEA);
    } else if (method == 2) {
        const cv::Rect area = RemovalParameters::patchMatchArea(r, frame.cols, frame.rows);
        const PatchSSDDistanceMetric metric(1);
        Inpainting job(bgr(area), mask(area), &metric);
        // PatchMatch re-synthesises its whole area, and pixels next to the hole
        // may move a little: only the rectangle takes its result.
        const cv::Mat synthesised = job.run(false, false, 1212);
        synthesised(r - area.tl()).copyTo(bgr(r));
        result = bgr;
    } else {
        cv::inpaint(bgr, mask, result, radius, cv::INPAINT_NS);
    }

    // Only the rectangle changes, unless the mask is shown in place of the frame.
    if (get_int("show_Mask_type") == 1) {
        cv::cvtColor(mask, frame, cv::COLOR_GRAY2RGBA);
        request.commit(frame, whole, whole);
    } else {
        cv::cvtColor(result, frame, cv::COLOR_BGR2RGBA);
        request.commit(frame, whole, r);
    }
}

void CustomFilter::getMaskfromCV(cv::Mat& frame, cv::Mat& mask, cv::Rect& rect)
{
    // The RGBA bytes go through the BGR weights as they lie.
    cv::Mat grey;
    cv::cvtColor(frame(rect), grey, cv::COLOR_BGRA2GRAY);
    cv::Canny(grey, grey, 100, 200, 3, false);

    const int d = std::max(0, get_int("dilation_size"));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * d + 1, 2 * d + 1), cv::Point(d, d));
    cv::morphologyEx(grey, grey, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);

    const int blur = get_int("Mask_Blur_size");
    const double sigma = blur <= 0 ? 1 : blur;
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);

    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        switch (get_int("Mask_key_frame")) {
        case 1:
            if (m_keyFrameMask.empty())
                m_keyFrameMask = grey.clone();
            else if (m_keyFrameMask.size() == grey.size())
                grey = m_keyFrameMask.clone();
            // A stored mask of another size (the rectangle or the render size
            // changed) does not fit: this frame keeps its own.
            break;
        case 2:
            m_keyFrameMask = grey.clone();
            break;
        default:
            break;
        }
    }

    mask = cv::Mat::zeros(frame.size(), CV_8UC1);
    grey.copyTo(mask(rect));
}

mlt_animation CustomFilter::patchKeys(mlt_properties properties)
{
    // MLT hangs the keys on the property before it parses them: no thread
    // may see them until they are whole.
    static std::mutex parsing;
    std::lock_guard<std::mutex> lock(parsing);
    mlt_animation keys = mlt_properties_get_animation(properties, kPatchFile);
    if (!keys) {
        // The numeric getter parses the stored text into keys and, unlike the
        // string getters, leaves the text as it is.
        mlt_properties_anim_get_int(properties, kPatchFile, 0, 0);
        keys = mlt_properties_get_animation(properties, kPatchFile);
    }
    return keys;
}

QString CustomFilter::patchFileAt(mlt_position p, bool& key)
{
    // MLT's string getters of an animated property free the string they
    // handed out last (and its animated getter frees it before taking the
    // lock back): render threads asking at once would free one another's
    // strings. The name is read from the keys into a property of our own.
    key = false;
    mlt_properties properties = get_properties();
    mlt_animation keys = patchKeys(properties);
    if (!keys) // a single name, no keys
        return QString::fromUtf8(mlt_properties_get(properties, kPatchFile));
    mlt_animation_item_s item{};
    item.property = mlt_property_init();
    QString name;
    if (item.property && mlt_animation_get_item(keys, &item, p) == 0) {
        name = QString::fromUtf8(mlt_property_get_string(item.property));
        key = item.is_key != 0;
    }
    mlt_property_close(item.property);
    return name;
}

void CustomFilter::aiPatch(Request& request, const cv::Rect& rect, mlt_position p)
{
    const char* dir = get("AIpatchingPatchDir");
    bool key = false;
    const QString fileName = patchFileAt(p, key);
    if (!dir || fileName.isNull())
        return;

    const QString path = QString::fromUtf8(dir) + QLatin1Char('/') + fileName;
    QImage patch;
    cv::Mat source; // RGBA
    bool loaded = false;
    // Project files travel: only a frame's own patch file inside the folder is read.
    if (!RemovalParameters::isPatchFileName(fileName))
        qWarning() << "Fenra.fullPixType: refused patch file name" << fileName;
    else if (key && !(source = PatchHandOver::take(path)).empty())
        loaded = true;
    else if (!(loaded = patch.load(path)))
        qWarning() << "❌ 无法加载 QImage：" << path;

    request.fetch(true);
    if (!request.usable())
        return;
    if (key && loaded) {
        if (source.empty()) {
            patch = patch.convertToFormat(QImage::Format_RGBA8888);
            source = cv::Mat(patch.height(), patch.width(), CV_8UC4, const_cast<uchar*>(patch.constBits()),
                             patch.bytesPerLine());
        }
        if (rect.x >= 0 && rect.y >= 0 && rect.x + source.cols <= *request.width
            && rect.y + source.rows <= *request.height) {
            const cv::Rect area(rect.x, rect.y, source.cols, source.rows);
            if (request.isYuv()) {
                // The patch covers the whole area: what lies under it need not be converted first.
                Yuv420Image target = request.yuv();
                Yuv420Region::fromRgba(target, source, area, area, request.colour);
            } else {
                source.copyTo(request.matrix()(area));
            }
        } else {
            qDebug() << "ROI 超出图像边界，不能拷贝 patch 到 img 上";
        }
        return;
    }
    const char* note = "No Cache Found!";
    const cv::Point origin(rect.x + 10, rect.y + rect.height / 2);
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = 0.8;
    const int thickness = 2;
    // The rows the note can reach, whole: the text is clipped at the frame's edges only.
    int baseline = 0;
    const cv::Size size = cv::getTextSize(note, font, scale, thickness, &baseline);
    const cv::Rect area = request.clip(cv::Rect(0, origin.y - size.height - thickness - 2, *request.width,
                                                size.height + baseline + 2 * thickness + 4));
    if (area.empty())
        return;
    cv::Mat pixels = request.rgba(area);
    cv::putText(pixels, note, origin - area.tl(), font, scale, cv::Scalar(0, 255, 255, 255), thickness, cv::LINE_8);
    request.commit(pixels, area, area);
}

void CustomFilter::spotBlur(Request& request, const cv::Rect& rect, double ax, double ay, double aw, double ah)
{
    request.fetch(true);
    if (!request.usable())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_avgBlur) {
        setIfChanged(m_avgBlur, "av.sizeX", get_int("av.sizeX"));
        setIfChanged(m_avgBlur, "av.sizeY", get_int("av.sizeY"));
        setIfChanged(m_avgBlur, "av.planes", get_int("av.planes"));
    }
    if (m_alphaSpot) {
        setIfChanged(m_alphaSpot, "1", ax + aw / 2);
        setIfChanged(m_alphaSpot, "2", ay + ah / 2);
        setIfChanged(m_alphaSpot, "3", aw / 2);
        setIfChanged(m_alphaSpot, "4", ah / 2);
    }
    applyHelpersWithin(request, {m_maskStart, m_avgBlur, m_alphaSpot, m_maskApply}, rect, true);
}

int CustomFilter::test(mlt_producer& producer)
{
    Mlt::Producer copy(producer);
    m_testIn = get_in();
    m_testOut = get_out();
    copy.seek(m_testIn);
    for (int position = m_testIn; position <= m_testOut; ++position) {
        std::unique_ptr<Mlt::Frame> frame(copy.get_frame());
        if (!frame)
            break;
        mlt_image_format format = mlt_image_rgba;
        int width = 0, height = 0;
        frame->get_image(format, width, height);
        qDebug() << "获取的当前时间点" << frame->get_position();
        qDebug() << "获取的大小" << width << height;
        qDebug() << "时间大小" << position << width * height;
        copy.seek(position + 1);
    }
    return 0;
}

Mlt::Frame* CustomFilter::getF_data(mlt_producer& producer, int position)
{
    Mlt::Producer copy(producer);
    copy.seek(position);
    return copy.get_frame();
}
