#pragma once

// The text-detector front of one task: checks the model folder, owns one
// TextDetector, and returns an image's text boxes sorted top to bottom. It
// serves one thread at a time.

#include <QList>
#include <QObject>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class TextDetector;

class PPOCR_onnx_strategy : public QObject
{
    Q_OBJECT
public:
    // Models from "ppOCRModel" beside the program.
    explicit PPOCR_onnx_strategy(QObject* parent = nullptr);
    // Models from another folder holding the same four files.
    explicit PPOCR_onnx_strategy(const QString& modelDir, QObject* parent = nullptr);
    ~PPOCR_onnx_strategy() override;

    // The boxes of image, sorted by their top edge, into *rects; *texts is left
    // alone (no recognition runs). On a failed detection *rects is unchanged.
    void ocrMain_getrect(QImage* image, QList<QString>* texts, QList<QRect>* rects);
    // The image scaled as the detector takes it: an analysis keeps frames in
    // this smaller form until it knows which of them to detect.
    QImage modelImage(const QImage& image) const;
    // As ocrMain_getrect, for what modelImage() made of an image of size `original`.
    void ocrModelImage(const QImage& scaled, QSize original, QList<QRect>* rects);
    // The detector's raw entry (see TextDetector::detect_Basic); -1 without one.
    int runTextDetector_detect_Basic(void* input, int height, int width, void* output);
    // Records every missing model file in the error text and clears ready.
    void modelfile_exists();

    bool isReady() const { return m_ready; }
    // A finished task's detector keeps no network (each is several MB); the
    // next analysis builds what it needs. Not while it detects.
    void releaseIdleMemory();
    // The folder of the four model files; another front of the same models
    // can be made from it.
    QString modelDir() const { return m_modelDir; }
    // Error lines, each ended by "\n".
    QString errorText() const { return m_errorText; }

private:
    TextDetector* m_detector = nullptr;
    bool m_ready = false;
    QString m_errorText;
    QString m_modelDir;
    QString m_recModelPath;
    QString m_detModelPath;
    QString m_clsModelPath;
    QString m_keysPath;
};

bool compareByY(const QRect& a, const QRect& b);
