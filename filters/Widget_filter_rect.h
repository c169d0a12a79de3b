#pragma once

// Four integer spin boxes for one rectangle: x and y, then width and height.
// Knows nothing of filters: shows a QRectF and reports each change as one.

#include <QRectF>
#include <QWidget>
#include <memory>

namespace Ui {
class Widget_filter_rect;
}

class Widget_filter_rect : public QWidget
{
    Q_OBJECT
public:
    explicit Widget_filter_rect(QWidget* parent = nullptr);
    ~Widget_filter_rect() override;

    // Shows the rectangle truncated to integers; emits nothing.
    void setRectData(const QRectF& rect);
    QRectF rectData() const;

signals:
    void rectDataChanged_Qrect(QRectF rect);

private slots:
    void updateRect();

private:
    std::unique_ptr<Ui::Widget_filter_rect> ui;
};
