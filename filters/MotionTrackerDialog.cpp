/*
 * Copies the keyframes of a chosen tracking run onto the rectangle of one filter and can delete a
 * stored run. loadProperties() fills the combo box from the bag, so the filter and the bag must be
 * set before it is called. Adding reads the run key by key, applies the offset and the optional
 * time shift, and writes each key in the form the filter's rectangle takes. Deleting asks first,
 * then changes both the bag and the combo box.
 */
#include "filters/MotionTrackerDialog.h"

#include "filters/QmlFilter.h"
#include "filters/Widget_filter_rect.h"
#include "filters/catalogue/FilterConfig.h"
#include "ui_MotionTrackerDialog.h"

#include <QDebug>
#include <QMessageBox>
#include <memory>
#include <mlt++/Mlt.h>

MotionTrackerDialog::MotionTrackerDialog(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::MotionTrackerDialog>())
{
    ui->setupUi(this);
    m_offsetEditor = new Widget_filter_rect(this);
    ui->horizontalLayout_rect->addWidget(m_offsetEditor);
    // Until the editor reports a change, m_offset is a null rectangle and adds nothing to the
    // track.
    connect(m_offsetEditor, &Widget_filter_rect::rectDataChanged_Qrect, this,
            [this](const QRectF& offset) { m_offset = offset; });
    // Connected by hand, since these handlers are not slots that setupUi() could connect by name.
    connect(ui->pushButton_add, &QPushButton::clicked, this, &MotionTrackerDialog::on_addButton_clicked);
    connect(ui->pushButton_del, &QPushButton::clicked, this, &MotionTrackerDialog::on_deletePresetButton_clicked);
    askYesNo = [](QWidget* owner, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
        box.setWindowModality(Qt::WindowModal);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
}

MotionTrackerDialog::~MotionTrackerDialog() = default;

void MotionTrackerDialog::loadProperties()
{
    if (!m_filter || !m_filter->is_valid() || !m_motionTrackers || !m_motionTrackers->is_valid())
        return;
    // Cleared first, so that a second call does not list the runs twice.
    ui->comboBox->clear();
    for (int i = 0; i < m_motionTrackers->count(); ++i) {
        std::unique_ptr<Mlt::Properties> run(m_motionTrackers->get_props_at(i));
        if (!run || !run->is_valid() || run->count() < 1)
            continue;
        // The item keeps the run's entry name; the set is looked up again on
        // apply, so a run deleted meanwhile is never touched.
        ui->comboBox->addItem(QString::fromUtf8(run->get_name(0)),
                              QString::fromUtf8(m_motionTrackers->get_name(i)));
    }
}

void MotionTrackerDialog::on_addButton_clicked()
{
    if (!m_filter || !m_filter->is_valid() || !m_motionTrackers || !m_motionTrackers->is_valid()
        || ui->comboBox->count() == 0)
        return;
    // The wrapper returned here is new and belongs to the caller, hence the unique_ptr; the run
    // itself stays in the bag.
    std::unique_ptr<Mlt::Properties> run(
        m_motionTrackers->get_props(ui->comboBox->currentData().toString().toUtf8().constData()));
    if (!run || !run->is_valid())
        return;
    const QByteArray trackName = ui->comboBox->currentText().toUtf8();

    // The kind decides how keys are written: -1 means no rectangle to write to, 0 goes through
    // QmlFilter in the track's own units, and 1 goes to the av.* properties as fractions of the
    // profile size.
    const FilterConfig::FiltersIsRect_struct where = FilterConfig::instance().findFiltersIs_rect(m_filter);
    if (where.kind == -1) {
        qDebug() << "没有位置方框属性";
        return;
    }
    const bool withSize = ui->radioButton_xywh->isChecked();
    const bool shifted = ui->radioButton_cutime->isChecked();
    const mlt_profile profile = m_filter->get_profile();
    const int width = profile ? profile->width : 0;
    const int height = profile ? profile->height : 0;
    if (where.kind == 1 && (width <= 0 || height <= 0)) {
        qWarning() << "跟踪结果: the filter has no profile size; nothing written";
        return;
    }

    // The value is not needed: reading at a position makes MLT build the animation from the
    // property's text, and get_animation() has nothing to return before that.
    run->anim_get_rect(trackName.constData(), 0, 0);
    Mlt::Animation track(run->get_animation(trackName.constData()));
    const QByteArray rectName = where.identifier.toUtf8();
    for (int i = 0; track.is_valid() && i < track.key_count(); ++i) {
        int frame = 0;
        mlt_keyframe_type type = mlt_keyframe_linear;
        track.key_get(i, frame, type);
        const mlt_rect r = run->anim_get_rect(trackName.constData(), frame, 0);
        const double X = r.x + m_offset.x();
        const double Y = r.y + m_offset.y();
        const double W = r.w + m_offset.width();
        const double H = r.h + m_offset.height();
        // With the current time at 100, a key at frame 10 lands on 110 when shifted, and on 10
        // otherwise.
        const int target = frame + (shifted ? m_position : 0);
        if (where.kind == 0) {
            if (!m_qmlFilter)
                return;
            QRectF next(X, Y, W, H);
            if (!withSize) {
                // Position only: the rectangle moves and keeps its size.
                bool ok = true;
                // The size is read at the target frame, so a filter whose size is itself animated
                // keeps the size it has there.
                const QRectF current = m_qmlFilter->getRect(where.identifier, target, &ok);
                if (!ok) {
                    qWarning() << "跟踪结果: the rectangle cannot be read without a profile size; nothing written";
                    return;
                }
                next.setSize(current.size());
            }
            m_qmlFilter->set(where.identifier, next, target, type);
        } else {
            // An X of 480 in a profile 1920 wide is stored as 0.25. The check before the loop
            // keeps both divisors above zero. The key type of the track is carried over.
            m_filter->anim_set("av.x", X / width, target, 0, type);
            m_filter->anim_set("av.y", Y / height, target, 0, type);
            if (withSize) {
                m_filter->anim_set("av.w", W / width, target, 0, type);
                m_filter->anim_set("av.h", H / height, target, 0, type);
            }
        }
    }
    // The early returns above do not come here, so the dialog stays open when nothing could be
    // applied.
    close();
}

void MotionTrackerDialog::on_deletePresetButton_clicked()
{
    const QString name = ui->comboBox->currentText();
    if (!askYesNo || !askYesNo(this, QStringLiteral("删除跟踪目标"), QStringLiteral("删除跟踪目标 %1?").arg(name)))
        return;
    if (m_motionTrackers && m_motionTrackers->is_valid()) {
        for (int i = 0; i < m_motionTrackers->count(); ++i) {
            std::unique_ptr<Mlt::Properties> run(m_motionTrackers->get_props_at(i));
            if (run && run->is_valid() && run->count() > 0 && QString::fromUtf8(run->get_name(0)) == name) {
                // The entry's name is copied before the bag is changed, and the search ends at the
                // first run whose name matches.
                const QByteArray entry(m_motionTrackers->get_name(i));
                m_motionTrackers->clear(entry.constData());
                break;
            }
        }
    }
    ui->comboBox->removeItem(ui->comboBox->currentIndex());
    ui->comboBox->setCurrentIndex(0);
}
