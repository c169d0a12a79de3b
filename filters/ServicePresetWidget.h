#pragma once

// The preset row of a property form: the saved presets of the filter's
// service, refresh, save and delete. It only stores and loads sets; the
// property editor decides what a preset holds.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace Mlt {
class Properties;
}
namespace Ui {
class ServicePresetWidget;
}

class ServicePresetWidget : public QWidget
{
    Q_OBJECT
public:
    // The service name starts as the parent's object name (empty without one).
    explicit ServicePresetWidget(QWidget* parent);
    ~ServicePresetWidget() override;

    // The service's "mlt_service" names its presets folder, when set.
    void setm_widgetName(const Mlt::Properties& service);
    QString serviceName() const { return m_widgetName; }

    void loadPresets();
    // Asks for a name, saves, lists again and selects the new preset.
    void savePreset(const Mlt::Properties& set);
    // Saves under the name without asking; false when refused or not written.
    bool savePreset(const Mlt::Properties& set, const QString& name);
    void saveDefaultPreset(const Mlt::Properties& set);

    // Dialog seams, replaced by tests: the name for a new preset (empty when
    // cancelled), a yes/no question, and a message.
    std::function<QString(QWidget* parent)> askName;
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
    std::function<void(QWidget* parent, const QString& text)> tell;

signals:
    // A newly allocated set; the receiver owns it.
    void selected(void* preset);
    void saveClicked();

private slots:
    void on_savePresetButton_clicked();
    void on_presetCombo_activated(int index);
    void on_deletePresetButton_clicked();

private:
    std::unique_ptr<Ui::ServicePresetWidget> ui;
    QString m_widgetName;
};
