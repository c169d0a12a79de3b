// The task document's region code: geometry of the crop rectangle and of the
// removal filters' rectangles, the analysis and export ranges, and the
// removal filters made from the text found in a frame.

#include "document/DraftContentObj.h"

#include "document/MultitrackModel.h"
#include "engines/CaptionRegion.h"
#include "engines/FenraMlt.h"
#include "engines/MergeUtil.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "engines/StorableText.h"
#include "engines/TimelineReader.h"
#include "filters/catalogue/FilterConfig.h"

#include <QCryptographicHash>
#include <QStringList>
#include <algorithm>
#include <cstring>

namespace {

const char* const kExportRangeKey = "Task::OutRegionInOut";
const char* const kPresetKey = "analyseFullTypePresetProperties";

// The nested bag `name` of `parent`, made empty first when it is missing or
// not valid. A new wrapper that the caller deletes.
std::unique_ptr<Mlt::Properties> nestedBag(Mlt::Properties& parent, const char* name)
{
    std::unique_ptr<Mlt::Properties> bag(parent.get_props(name));
    if (!bag || !bag->is_valid()) {
        Mlt::Properties empty;
        parent.set(name, empty);
        bag.reset(parent.get_props(name));
    }
    return bag;
}

// What create_FilterToObj_v2 made, on the region it made.
const char* const kAnalysisMark = "fenra:analysis";

// The parameters of a filter's form, as pass_list takes them.
QByteArray formParameters(Mlt::Filter& filter)
{
    const Property_yml* form = FilterConfig::instance().getProperty_yml(&filter, 0);
    return form ? form->getAllParameters_name().join(QLatin1Char('\t')).toLatin1() : QByteArray();
}

// All of a region the user can change: its frames, whether it is on and the
// values of its form. A value not set is its default (showing the form sets
// it). Numbers as numbers: MLT writes a double with fewer digits than it
// holds, and a saved task gives back what it wrote.
QByteArray regionState(Mlt::Filter& region)
{
    QByteArray state = QByteArray::number(region.get_in()) + ' ' + QByteArray::number(region.get_out()) + ' '
        + QByteArray::number(region.get_int("disable"));
    Property_yml* form = FilterConfig::instance().getProperty_yml(&region, 0);
    Mlt::Properties* defaults = form ? form->initParameters() : nullptr;
    for (const QByteArray& name : formParameters(region).split('\t')) {
        if (name.isEmpty())
            continue;
        QByteArray value(region.get(name.constData()));
        if (value.isNull() && defaults) {
            std::unique_ptr<Mlt::Properties> parameter(defaults->get_props(name.constData()));
            if (parameter && parameter->is_valid())
                value = parameter->get("default");
        }
        bool number = false;
        const double v = value.toDouble(&number);
        if (number)
            value = QByteArray::number(v, 'g', 6);
        state += '\n' + name + '=' + value;
    }
    return QCryptographicHash::hash(state, QCryptographicHash::Sha1).toHex().left(16);
}

void markAnalysed(Mlt::Filter& region)
{
    region.set(kAnalysisMark, regionState(region).constData());
}

// The rectangle of a removal filter, as fractions of a width x height frame.
void setRegion(Mlt::Filter& filter, const QRect& r, int width, int height)
{
    filter.set("av.x", double(r.left()) / width);
    filter.set("av.y", double(r.top()) / height);
    filter.set("av.w", double(r.right() - r.left() + 1) / width);
    filter.set("av.h", double(r.bottom() - r.top() + 1) / height);
}

} // namespace

QRectF DraftContentObj::getRect_from_boundingRect(QRectF b, double cx, double cy, double hw, double hh)
{
    const double width = 2 * hw * b.width();
    const double height = 2 * hh * b.height();
    return QRectF(cx * b.width() + b.x() - width / 2, cy * b.height() + b.y() - height / 2, width, height);
}

void DraftContentObj::getbl_from_boundingRect(QRectF b, QRectF r, double* cx, double* cy, double* hw, double* hh)
{
    *cx = (r.width() / 2 + r.x() - b.x()) / b.width();
    *cy = (r.height() / 2 + r.y() - b.y()) / b.height();
    *hw = r.width() / b.width() / 2;
    *hh = r.height() / b.height() / 2;
}

QRectF DraftContentObj::getRect_from_boundingRect_top(QRectF b, double x, double y, double w, double h)
{
    return QRectF(x * b.width() + b.x(), y * b.height() + b.y(), w * b.width(), h * b.height());
}

void DraftContentObj::getbl_from_boundingRect_top(QRectF b, QRectF r, double* x, double* y, double* w, double* h)
{
    *x = (r.x() - b.x()) / b.width();
    *y = (r.y() - b.y()) / b.height();
    *w = r.width() / b.width();
    *h = r.height() / b.height();
}

void DraftContentObj::setAnalyseInTime(int in)
{
    analyseIntime = std::min(in, analyseOuttime);
}

void DraftContentObj::setAnalyseOutTime(int out)
{
    analyseOuttime = std::max(analyseIntime, out);
}

int DraftContentObj::getAnalyseInTime()
{
    return analyseIntime;
}

int DraftContentObj::getAnalyseOutTime()
{
    if (analyseOuttime != -1)
        return analyseOuttime;
    return model ? model->getDuration() : 0;
}

double DraftContentObj::getAnalyseInTime_bl()
{
    const int duration = model ? model->getDuration() : 0;
    return duration > 0 ? double(analyseIntime) / duration : 0.0;
}

double DraftContentObj::getAnalyseOutTime_bl()
{
    const int duration = model ? model->getDuration() : 0;
    if (analyseOuttime == -1 || duration <= 0)
        return 1.0;
    return double(analyseOuttime) / duration;
}

void DraftContentObj::set_OutRegionInOut(int in, int out)
{
    std::unique_ptr<Mlt::Properties> range = nestedBag(private_fenras_Properties, kExportRangeKey);
    range->set("In", in);
    range->set("Out", out);
}

void DraftContentObj::get_OutRegionInOut(int& in, int& out)
{
    get_OutRegionInOut(in, out, private_fenras_Properties);
}

void DraftContentObj::get_OutRegionInOut(int& in, int& out, Mlt::Properties& bag)
{
    DraftContentObj_get_OutRegionInOut(in, out, bag);
}

Mlt::Properties* DraftContentObj::getFenras_Properties_root(Mlt::Producer* metadataProducer)
{
    return DraftContentObj_getFenras_Properties_root(metadataProducer);
}

Mlt::Filter* DraftContentObj::create_Filter(int in, int out)
{
    auto* filter = new Mlt::Filter(profile, "Fenra.fullPixType");
    if (!filter->is_valid()) {
        delete filter;
        return nullptr;
    }
    filter->set_in_and_out(in, out);
    filter->set("disable", "0");
    filter->set("pixtype", 0);
    filter->set("av.x", "0.4");
    filter->set("av.y", "0.4");
    filter->set("av.w", "0.2");
    filter->set("av.h", "0.2");
    filter->set("av.show", "0");
    filter->set("medianBlur_ksize", "80");
    return filter;
}

int DraftContentObj::getOCRRect_Main(QImage* frame, QList<QString>* texts, QList<QRect>* rects)
{
    if (!frame || frame->isNull() || !textDetector || cropRect.size() < 4)
        return -1;
    QPointF corner;
    const QRect area = analysisArea(frame->width(), frame->height(), &corner);
    // Parts of the crop outside the frame come out as zero pixels.
    QImage part = frame->copy(area);

    QList<QString> found;
    QList<QRect> boxes;
    textDetector->ocrMain_getrect(&part, &found, &boxes);
    QList<QRect> region = textRegion(boxes, corner, frame->size());
    if (region.isEmpty())
        return -1;
    if (rects) {
        // A caption box behind the letters belongs to the region.
        for (QRect& r : region)
            r = growToCaptionBox(*frame, r, r);
        *rects = region;
    }
    if (texts)
        *texts = found;
    return 0;
}

QRect DraftContentObj::analysisArea(int width, int height, QPointF* corner) const
{
    // Read, never detached: the analysis runs off the GUI thread.
    const QList<double> crop = cropRect;
    if (crop.size() < 4)
        return QRect();
    const double W = width;
    const double H = height;
    const double rw = 2 * crop.at(2) * W;
    const double rh = 2 * crop.at(3) * H;
    const double x0 = crop.at(0) * W - rw / 2;
    const double y0 = crop.at(1) * H - rh / 2;
    if (corner)
        *corner = QPointF(x0, y0);
    return QRect(int(x0), int(y0), int(rw), int(rh));
}

QList<QRect> DraftContentObj::textRegion(const QList<QRect>& boxes, QPointF corner, QSize frame)
{
    // Back to frame coordinates by the unclipped offset; every box keeps its size.
    const double x0 = corner.x();
    const double y0 = corner.y();
    // Captions keep clear of the frame's edges; text reaching into a corner
    // (a side edge and the top or the bottom, within a hundredth of the
    // height) is a clock or a channel's mark burned into the picture.
    const int margin = frame.height() / 100;
    auto inCorner = [&](const QRect& r) {
        const bool side = r.left() <= margin || r.right() >= frame.width() - 1 - margin;
        const bool end = r.top() <= margin || r.bottom() >= frame.height() - 1 - margin;
        return side && end;
    };
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const QRect& box : boxes) {
        // Captions run across the picture and leave most of it free: a box
        // taller than wide and than a fifth of the frame is a dark object
        // that the detector took for text (a cup held up beside the letters).
        if (box.height() > box.width() && 5 * box.height() > frame.height())
            continue;
        const QRect moved = box.translated(int(box.left() + x0) - box.left(), int(box.top() + y0) - box.top());
        if (inCorner(moved))
            continue;
        if (!any) {
            any = true;
            left = moved.left();
            top = moved.top();
            right = moved.right();
            bottom = moved.bottom();
        } else {
            left = std::min(left, moved.left());
            top = std::min(top, moved.top());
            right = std::max(right, moved.right());
            bottom = std::max(bottom, moved.bottom());
        }
    }
    if (!any)
        return {};
    const QRect united(QPoint(left, top), QPoint(right, bottom));
    return {unclip_Tessam(united, 0.3)};
}

int DraftContentObj::create_FilterToObj(int in, int out, QList<QRect>& rects, int width, int height)
{
    return addRegionFilter(in, out, rects, width, height, false);
}

int DraftContentObj::create_FilterToObj_v2(int in, int out, QList<QRect>& rects, int width, int height)
{
    return addRegionFilter(in, out, rects, width, height, true);
}

qsizetype DraftContentObj::presetTextOfRegion()
{
    std::unique_ptr<Mlt::Properties> preset(private_fenras_Properties.get_props(kPresetKey));
    if (!preset || !preset->is_valid())
        return 0;
    // Each value in a property element of its own, as MLT writes it.
    qsizetype text = 0;
    for (int i = 0; i < preset->count(); ++i) {
        const char* value = preset->get(i);
        if (value)
            text += xmlText(QString::fromUtf8(value)).size() + qstrlen(preset->get_name(i)) + 32;
    }
    return text;
}

int DraftContentObj::addRegionFilter(int in, int out, const QList<QRect>& rects, int width, int height,
                                     bool withPreset)
{
    // A region needs a rectangle and a frame to measure it against.
    if (rects.isEmpty() || width <= 0 || height <= 0 || !model)
        return -1;
    std::unique_ptr<Mlt::Filter> filter(create_Filter(in, out));
    if (!filter)
        return -1;
    if (withPreset) {
        std::unique_ptr<Mlt::Properties> preset = nestedBag(private_fenras_Properties, kPresetKey);
        if (preset && preset->is_valid()) {
            // Only the removal filter's own parameters come from the preset.
            const QByteArray list = formParameters(*filter);
            if (!list.isEmpty())
                filter->pass_list(*preset, list.constData());
        }
    }
    // The analysed rectangle wins over one from the preset.
    setRegion(*filter, rects.first(), width, height);
    // The analysis' own: a later analysis of these frames replaces it.
    if (withPreset)
        markAnalysed(*filter);
    return model->playlistAddFilter(0, *filter, true, true) < 0 ? -1 : 0;
}

bool DraftContentObj::isAnalysedRegion(Mlt::Filter& region)
{
    const char* mark = region.get(kAnalysisMark);
    return mark && *mark && regionState(region) == mark;
}

void DraftContentObj::removeAnalysedRegions(int first, int last)
{
    if (!model || last < first)
        return;
    for (std::unique_ptr<Mlt::Filter>& region : model->clipTrackFilters()) {
        if (!region->is_valid() || !region->get(kAnalysisMark))
            continue;
        if (!isAnalysedRegion(*region)) {
            // Changed by hand: the user's from now on, whatever it becomes.
            region->clear(kAnalysisMark);
            continue;
        }
        const int in = region->get_in();
        const int out = region->get_out();
        if (out < first || in > last)
            continue;
        if (out > last) {
            // The frames after the range: a region of their own, keys on their frames.
            std::unique_ptr<Mlt::Filter> after(create_Filter(last + 1, out));
            if (after) {
                after->pass_list(*region, (formParameters(*region) + "\tdisable").constData());
                shiftFilterKeys(*after, in - (last + 1));
                markAnalysed(*after);
                model->playlistAddFilter(0, *after, false, true);
            }
        }
        if (in < first) {
            // The frames before the range keep the region itself.
            model->setFilterIn_Out(region.get(), in, first - 1);
            markAnalysed(*region);
        } else {
            model->removeFilterClip(region.release());
        }
    }
}

void DraftContentObj::shiftFilterKeys(Mlt::Filter& filter, int frames)
{
    if (frames == 0)
        return;
    for (const QByteArray& name : formParameters(filter).split('\t')) {
        const char* value = filter.get(name.constData());
        if (name.isEmpty() || !value || !strchr(value, '='))
            continue;
        // Parse the text as an animation before reading it as one.
        filter.anim_get_double(name.constData(), 0, filter.get_length());
        Mlt::Animation animation(filter.get_animation(name.constData()));
        if (!animation.is_valid() || animation.key_count() < 1)
            continue;
        animation.shift_frames(frames);
        char* text = animation.serialize_cut();
        if (text) {
            filter.set(name.constData(), text);
            free(text);
        }
    }
}

int DraftContentObj::add_Filter_clicked(int position)
{
    // 31 frames from the playhead, within the video: at its end the
    // region ends on the last frame.
    const MultitrackModel::Span span = model ? model->spanWithinVideo(position, 31) : MultitrackModel::Span();
    if (span.last < span.first)
        return -1;
    QList<QString> texts;
    QList<QRect> rects;
    int width = 0;
    int height = 0;
    // The frame at the playhead, read from the timeline itself: a task may
    // have no preview, or not have shown that frame yet.
    Mlt::Tractor* tractor = timeline();
    QImage image = tractor ? readTimelineImage(position - tractor->get_in(), grabWidth, grabHeight) : QImage();
    if (!image.isNull()) {
        grabWidth = image.width();
        grabHeight = image.height();
        width = grabWidth;
        height = grabHeight;
        getOCRRect_Main(&image, &texts, &rects);
    }
    if (!rects.isEmpty()) {
        create_FilterToObj(span.first, span.last, rects, width, height);
    } else {
        // Nothing found: the default region, for the user to place by hand.
        std::unique_ptr<Mlt::Filter> filter(create_Filter(span.first, span.last));
        if (filter)
            model->playlistAddFilter(0, *filter, true, true);
    }
    return 0;
}

Callback_Position_time DraftContentObj::get_filter_nowTime(QUuid filterUuid, QUuid clipUuid, Mlt::Filter* filter)
{
    Mlt::Tractor* tractor = model ? model->tractor() : nullptr;
    // Keyframes are set at the frame the user put the playhead at.
    const int p = tractor ? playhead() : 0;
    currentFrame = p;
    if (filterUuid == clipUuid) {
        const int base = filter ? filter->get_in() : 0;
        return {p - base, base, p};
    }
    int trackIndex = -1;
    int clipIndex = -1;
    if (std::unique_ptr<Mlt::ClipInfo> clip = model ? model->findClipByUuid(clipUuid, trackIndex, clipIndex)
                                                    : nullptr) {
        const int base = clip->start;
        return {p - base, base, p};
    }
    return {0, 0, p};
}
