#pragma once

// Finds the rectangles that hold text in one image: the image is scaled to a
// size the detection network accepts, normalised into three float planes and
// handed to the text-detection library, whose text map becomes boxes
// (connected regions, filtered, widened, grown, scaled back, optionally merged).
//
// Boxes are QRects with inclusive corners; widths, heights and areas count
// inclusively (right - left + 1).

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <vector>

class TextDetector
{
public:
    // Creates the library's detector for the model file at modelPath; `flag`
    // is handed to the library (true: a binary text map).
    TextDetector(QString modelPath, bool flag);
    ~TextDetector();
    TextDetector(const TextDetector&) = delete;
    TextDetector& operator=(const TextDetector&) = delete;

    // Text boxes in the coordinates of image; the image is not changed.
    QList<QRect> detect(QImage& image);
    // The same for an image that preprocessV2(image, maxSide()) gave, with
    // width x height the size of the image it was scaled from.
    QList<QRect> detectScaled(const QImage& scaled, int width, int height);
    // Raw entry: input and output are std::vector<float> (3 planes in, one
    // height x width map out, sized by the caller). The library's result, or -1
    // without a detector.
    int detect_Basic(void* input, int height, int width, void* output);

    // The image scaled so that its longer side is about maxSide, each side a
    // multiple of 32 and at least 96 (aspect ratio not kept exactly).
    QImage preprocessV2(const QImage& image, int maxSide) const;
    // Fills the input buffer with the normalised planes of a scaled image.
    void normalize_(const QImage& image);
    // Boxes of the 8-connected white (255) regions of a text map, in map
    // coordinates: tiny regions and those under a tenth of the largest dropped.
    QList<QRect> findContours(const QImage& map);
    // The same boxes before the small ones are dropped.
    QList<QRect> components(const QImage& map);
    // Boxes under a tenth of the largest's area dropped (with two or more).
    static QList<QRect> withoutSmallBoxes(const QList<QRect>& boxes);

    int maxSide() const { return m_maxSide; }
    bool isReady() const { return m_ready; }
    // Frees the networks and buffers of past runs; not during a detect().
    void releaseNetworks();
    QString errorText() const { return m_errorText; }
    bool mergeFlag() const { return m_mergeFlag; }
    void setMergeFlag(bool merge) { m_mergeFlag = merge; }
    const std::vector<float>& inputBuffer() const { return m_input; }

private:
    int m_channels = 3;
    int m_maxSide = 920;
    float m_mean[3] = {0.485f, 0.456f, 0.406f};
    float m_std[3] = {0.229f, 0.224f, 0.225f};
    std::vector<float> m_input;
    void* m_handle = nullptr;
    bool m_ready = false;
    QString m_errorText;
    bool m_mergeFlag = false;
};

// Every box grown on each side by trunc(w*h*ratio / (2*(w+h))).
QList<QRect> unclipRects(const QList<QRect>& rects, double ratio);
QRect unclip(const QRect& rect, double ratio);
// Boxes scaled from one image size to another, each coordinate truncated.
QList<QRect> transformRects(const QList<QRect>& rects, int fromWidth, int fromHeight, int toWidth, int toHeight);
// Intersecting boxes united until none intersect; a merged box keeps the place
// of the earlier one.
QList<QRect> mergeAllRectangles(const QList<QRect>& rects);

// How the letters of a line cross a box of the detector's picture (a text
// map component's bounds, grown by the part of the letters the map leaves
// out): colour steps between neighbouring pixels.
struct LineStrokes
{
    double rowEdges = 0;    // steps met along a row, on average
    double columnEdges = 0; // along a column
    double perHeight = 0;   // along a row, per length of the box's height
    double perWidth = 0;    // along a column, per length of the box's width
    double rowSpread = 0;   // how much the steps of one row differ from another's (relative deviation)
    double fill = 0;        // share of pixels at a step
};
LineStrokes lineStrokes(const QImage& picture, const QRect& component);
// The share of a component's box (map coordinates) that the text map marks.
double mapCover(const QImage& map, const QRect& component);
// Whether a text map component, the strokes lineStrokes measured in it and
// the share of its box the map covers are those of a line of letters (or of
// one letter), in a map mapHeight pixels high.
bool holdsLetters(const QRect& component, const LineStrokes& strokes, double cover, int mapHeight);
