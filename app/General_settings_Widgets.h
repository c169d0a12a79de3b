#pragma once

// The general page of the settings: the GPU options of the AI inpainting
// model, stored at once in the program's settings scope, their help, and the
// button that rebuilds the model with them and says whether it can run.

#include "settings/SettingsFile.h"

#include <QStringList>
#include <QWidget>

class STTN_onnx_strategy;
class Ui_General_settings_Widgets;

class General_settings_Widgets : public QWidget
{
    Q_OBJECT

public:
    explicit General_settings_Widgets(QWidget* parent = nullptr);
    ~General_settings_Widgets() override;

    // Clears the program's settings scope. Nothing connects it.
    void on_restore_pushButton_clicked();

    // Where the graphics adapters are read (tests use a fake tree).
    void setAdapterSource(const QString& sysfsRoot, const QStringList& pciIdsFiles);
    // The driver the verify button rebuilds; the process-wide one unless set.
    void setModelDriver(STTN_onnx_strategy* driver);
    bool isVerifying() const { return m_verifying; }

signals:
    // The verify button's check ended (0: ready), after its message.
    void verifyFinished(int result, const QString& error);

private:
    void onGpuCheckChanged(int state);
    void showHelp();
    void verifyModel();

    SettingsFile m_settings;
    Ui_General_settings_Widgets* ui;
    QString m_sysfsRoot;
    QStringList m_pciIdsFiles;
    STTN_onnx_strategy* m_driver = nullptr;
    bool m_verifying = false;
};
