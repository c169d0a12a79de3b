#pragma once

// The remixing page ("视频去重"): the five remix options and the chosen
// material library, both kept in the settings; "设置" opens the library
// editor; a button asks for a source video and builds its remix off the GUI
// thread behind a progress dialog that can stop, then hands the task to the
// batch page through task_to_list. The main window builds the page hidden.

#include "remix/ProducerGroup.h"
#include "remix/VideorRemixingOBJ.h"
#include "remix/VideorRemixingOBJ_Parameters.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class DraftContentObj;
class QProgressDialog;
class RemixJob;
class Ui_VideorRemixingVCmain;

class VideorRemixingVCmain : public QWidget
{
    Q_OBJECT

public:
    explicit VideorRemixingVCmain(QWidget* parent = nullptr);
    ~VideorRemixingVCmain() override;

    VideorRemixingOBJ_Parameters loadParametersFromSettings();
    void saveParametersToSettings(const VideorRemixingOBJ_Parameters& parameters);
    void initComboBox_scb();

    // Builds the remix of `path` (the button's work after its file dialog):
    // false when a build already runs.
    bool buildRemix(const QString& path);
    // The material library of the combo's current item; null when none.
    ProducerGroup* selectedLibrary();
    bool isBuilding() const;
    QProgressDialog* progressDialog() const;

    Ui_VideorRemixingVCmain* ui;
    VideorRemixingOBJ m_remixer;
    ProducerGroup* m_producerGroup = nullptr;
    VideorRemixingOBJ_Parameters m_parameters;

signals:
    void task_to_list(DraftContentObj* task);

private:
    void openLibraryEditor();
    void onLibrarySelected(int index);
    void onBuildClicked();
    void onBuildFinished();

    RemixJob* m_job = nullptr;
    QPointer<QProgressDialog> m_progress;
    // Where an unreadable stored library tree was kept aside: the user is
    // told before the editor writes a new one.
    QString m_keptAside;
};
