/*
 * Checks that the four model files exist, then passes images to one owned TextDetector and sorts
 * the boxes it returns. An image goes through modelImage() and then ocrModelImage(), either in one
 * go by ocrMain_getrect() or as two separate calls. Failures collect in m_errorText and clear
 * m_ready, which nothing after construction sets again.
 */
#include "engines/PPOCR_onnx_strategy.h"

#include "engines/TextDetector.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <algorithm>

PPOCR_onnx_strategy::PPOCR_onnx_strategy(QObject* parent)
    : PPOCR_onnx_strategy(QCoreApplication::applicationDirPath() + QStringLiteral("/ppOCRModel"), parent)
{
}

PPOCR_onnx_strategy::PPOCR_onnx_strategy(const QString& modelDir, QObject* parent)
    : QObject(parent)
    , m_modelDir(modelDir)
{
    m_recModelPath = modelDir + QStringLiteral("/rec.onnx");
    m_detModelPath = modelDir + QStringLiteral("/det.onnx");
    m_clsModelPath = modelDir + QStringLiteral("/cls.onnx");
    m_keysPath = modelDir + QStringLiteral("/keys.txt");
    qDebug() << "模型路径：" << m_detModelPath;

    m_detector = new TextDetector(m_detModelPath, true);
    m_detector->setMergeFlag(false);

    // Has to come before the checks, which only ever clear it.
    m_ready = true;
    modelfile_exists();
    if (!m_detector->isReady()) {
        m_ready = false;
        m_errorText += tr("文字区域识别没有准备好(det)") + QStringLiteral("\n");
        m_errorText += m_detector->errorText() + QStringLiteral("\n");
    }
}

void PPOCR_onnx_strategy::releaseIdleMemory()
{
    if (m_detector)
        m_detector->releaseNetworks();
}

PPOCR_onnx_strategy::~PPOCR_onnx_strategy()
{
    delete m_detector;
    qDebug() << "清理内存";
}

// Each call appends its lines anew, so a second call repeats the files still missing.
void PPOCR_onnx_strategy::modelfile_exists()
{
    for (const QString& path : {m_recModelPath, m_detModelPath, m_clsModelPath, m_keysPath}) {
        if (!QFile(path).exists()) {
            m_ready = false;
            m_errorText += QStringLiteral("文件不存在：") + path + QStringLiteral("\n");
        }
    }
}

void PPOCR_onnx_strategy::ocrMain_getrect(QImage* image, QList<QString>* texts, QList<QRect>* rects)
{
    Q_UNUSED(texts);
    if (!image || !rects)
        return;
    // The original size goes along because the scaled image no longer tells it.
    ocrModelImage(modelImage(*image), image->size(), rects);
}

QImage PPOCR_onnx_strategy::modelImage(const QImage& image) const
{
    return image.isNull() ? QImage() : m_detector->preprocessV2(image, m_detector->maxSide());
}

void PPOCR_onnx_strategy::ocrModelImage(const QImage& scaled, QSize original, QList<QRect>* rects)
{
    if (!rects)
        return;
    // Stays on after this call; only the constructor turns it off.
    m_detector->setMergeFlag(true);
    QList<QRect> boxes;
    try {
        boxes = m_detector->detectScaled(scaled, original.width(), original.height());
    } catch (...) {
        m_errorText += tr("识别中错误(det)") + QStringLiteral("\n");
        m_ready = false;
        return;
    }
    qDebug() << "识别完成" << boxes;
    // Tops of 40, 10 and 25 come out as 10, 25, 40. Boxes with equal tops have no fixed order
    // among themselves, as std::sort is not stable.
    std::sort(boxes.begin(), boxes.end(), compareByY);
    *rects = boxes;
}

int PPOCR_onnx_strategy::runTextDetector_detect_Basic(void* input, int height, int width, void* output)
{
    if (!m_detector) {
        qDebug() << "错误！TextDetector*对象为空";
        return -1;
    }
    return m_detector->detect_Basic(input, height, width, output);
}

// Must stay a strict "less than": std::sort requires that equal elements compare false both ways.
bool compareByY(const QRect& a, const QRect& b)
{
    return a.top() < b.top();
}
