/*
 * Runs the preset row through short-lived ServicePresets objects made for the current service
 * name, so setm_widgetName() has to come before loadPresets() for the list to fit the service.
 * Saving is a round trip: the button only emits saveClicked(), and the owner answers by calling
 * savePreset() with the values, which asks for a name, stores them and lists again. Choosing an
 * entry sends the loaded set out through selected().
 */
#include "filters/ServicePresetWidget.h"

#include "filters/ServicePresets.h"
#include "ui_ServicePresetWidget.h"

#include <QInputDialog>
#include <QMessageBox>
#include <mlt++/Mlt.h>

ServicePresetWidget::ServicePresetWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ServicePresetWidget>())
    , m_widgetName(parent ? parent->objectName() : QString())
{
    ui->setupUi(this);
    connect(ui->pushButton_Refresh, &QPushButton::clicked, this, &ServicePresetWidget::loadPresets);
    // The questions block their editor window only: the main window's close
    // still reaches it while one is up.
    askName = [](QWidget* owner) {
        QInputDialog dialog(owner);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setWindowTitle(QStringLiteral("保存预设"));
        dialog.setLabelText(QStringLiteral("预设名称:"));
        // Cancelling and leaving the name empty look the same to the caller, and neither saves
        // anything.
        return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
    };
    askYesNo = [](QWidget* owner, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
        box.setWindowModality(Qt::WindowModal);
        box.setDefaultButton(QMessageBox::Yes);
        // Escape or closing the box has to count as No, because Yes is what deletes a preset.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    tell = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("预设"), text, QMessageBox::Ok, owner);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    };
}

ServicePresetWidget::~ServicePresetWidget() = default;

void ServicePresetWidget::setm_widgetName(const Mlt::Properties& service)
{
    const char* name = const_cast<Mlt::Properties&>(service).get("mlt_service");
    // A service that does not name itself leaves the earlier name in force.
    if (name && *name)
        m_widgetName = QString::fromUtf8(name);
}

void ServicePresetWidget::loadPresets()
{
    ui->presetCombo->clear();
    const QStringList names = ServicePresets(m_widgetName).list();
    // The empty name is the divider that list() puts between the root's files and the service's
    // own; it gets an empty string as item data, the others an invalid variant.
    for (const QString& name : names)
        ui->presetCombo->addItem(name, name.isEmpty() ? QVariant(QString()) : QVariant());
}

void ServicePresetWidget::savePreset(const Mlt::Properties& set)
{
    const QString name = askName ? askName(this) : QString();
    if (name.isEmpty())
        return;
    const bool saved = savePreset(set, name);
    loadPresets();
    // The new name can be found only after the list was reloaded. setCurrentIndex does not fire
    // activated(), so the saved preset is not loaded back into the filter.
    if (saved)
        ui->presetCombo->setCurrentIndex(ui->presetCombo->findText(name));
}

bool ServicePresetWidget::savePreset(const Mlt::Properties& set, const QString& name)
{
    QString error;
    if (ServicePresets(m_widgetName).save(set, name, &error))
        return true;
    if (tell)
        tell(this, error);
    return false;
}

void ServicePresetWidget::saveDefaultPreset(const Mlt::Properties& set)
{
    // Written each time a form is built; a refusal only reaches the log.
    QString error;
    ServicePresets(m_widgetName).save(set, tr("(defaults)"), &error);
}

// setupUi() connects the on_..._... slots by name, so renaming one, or its widget in the form,
// cuts the link without a compile error.
void ServicePresetWidget::on_savePresetButton_clicked()
{
    emit saveClicked();
}

void ServicePresetWidget::on_presetCombo_activated(int index)
{
    // The divider's empty text gives an empty set, so the receiver gets a pointer to free in that
    // case too.
    emit selected(ServicePresets(m_widgetName).load(ui->presetCombo->itemText(index)));
}

void ServicePresetWidget::on_deletePresetButton_clicked()
{
    const QString name = ui->presetCombo->currentText();
    // Without a way to ask, the answer counts as No and nothing is deleted.
    if (!askYesNo || !askYesNo(this, QStringLiteral("Delete Preset"),
                               QStringLiteral("Are you sure you want to delete %1?").arg(name)))
        return;
    ServicePresets(m_widgetName).remove(name);
    ui->presetCombo->removeItem(ui->presetCombo->currentIndex());
    ui->presetCombo->setCurrentIndex(0);
}
