/*
 * Maps a rectangle onto four spin boxes and back. A user's edit in one box reads all four and
 * emits the whole rectangle, while values set from code stay silent, so an owner can refresh the
 * boxes without hearing its own change.
 */
#include "filters/Widget_filter_rect.h"

#include "ui_Widget_filter_rect.h"

#include <limits>

Widget_filter_rect::Widget_filter_rect(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::Widget_filter_rect>())
{
    ui->setupUi(this);
    for (QSpinBox* box : {ui->spinBox_x, ui->spinBox_y, ui->spinBox_w, ui->spinBox_h}) {
        // A spin box otherwise stops at 0 to 99 and would clamp negative offsets and ordinary
        // frame sizes.
        box->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &Widget_filter_rect::updateRect);
    }
    // The resize row is kept in step but never shown.
    connect(ui->doubleSpinBox_resize, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this](double value) { ui->horizontalSlider_resize->setValue(int(value)); });
    connect(ui->horizontalSlider_resize, &QSlider::valueChanged, this,
            [this](int value) { ui->doubleSpinBox_resize->setValue(value); });
    ui->label_3->hide();
    ui->horizontalSlider_resize->hide();
    ui->doubleSpinBox_resize->hide();
}

Widget_filter_rect::~Widget_filter_rect() = default;

void Widget_filter_rect::setRectData(const QRectF& rect)
{
    const QList<QSpinBox*> boxes{ui->spinBox_x, ui->spinBox_y, ui->spinBox_w, ui->spinBox_h};
    const double values[] = {rect.x(), rect.y(), rect.width(), rect.height()};
    for (int i = 0; i < 4; ++i) {
        // Without the blocker each changed box would emit a rectangle mixing new and old values.
        const QSignalBlocker blocker(boxes[i]);
        boxes[i]->setValue(int(values[i]));
    }
}

QRectF Widget_filter_rect::rectData() const
{
    return QRectF(ui->spinBox_x->value(), ui->spinBox_y->value(), ui->spinBox_w->value(), ui->spinBox_h->value());
}

void Widget_filter_rect::updateRect()
{
    emit rectDataChanged_Qrect(rectData());
}
