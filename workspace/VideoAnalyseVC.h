#pragma once

// The analysis tab of the editor: the range of the video the subtitle
// analysis reads, the state the batch finds, the mask-filter preset, fast
// mode, and the analysis itself on a thread of its own with its progress.

#include "document/PPOCR_onnx_strategy_Worker.h"

#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>
#include <functional>

class DraftContentObj;
class Ui_VideoAnalyseVC;

class VideoAnalyseVC : public QWidget
{
    Q_OBJECT

public:
    explicit VideoAnalyseVC(QWidget* parent = nullptr);
    ~VideoAnalyseVC() override;

    void setDraftContentObj(DraftContentObj* task);
    void setshowInOutTimeInfo_label();
    void initAnalyseFullTypeloadPresets();
    void on_presetCombo_analyseFullType_activated(int index);
    // While read-only nothing here acts on the task.
    void setReadOnly(bool readOnly);

    // The folder holding "presets"; the program's data folder unless set.
    void setDataRoot(const QString& root) { dataRoot = root; }
    // Warnings go through here: tests answer them without a modal box.
    static std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;

    Ui_VideoAnalyseVC* form() const { return ui; }
    QProgressDialog* progressDialog() const { return dialog; }
    bool isAnalysing() const { return runs > 0; }
    // The worker of the runs: tests end a run short through it.
    PPOCR_onnx_strategy_Worker& analysisWorker() { return worker; }

signals:
    // A run has ended: its regions may have replaced those of an earlier one.
    void analysisEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void analyse();
    void togglePause();
    void onProgress(int p);
    void onEnd();
    void refresh();
    void stopThread();
    int duration() const;

    QPointer<QProgressDialog> dialog;
    Ui_VideoAnalyseVC* ui = nullptr;
    DraftContentObj* draft = nullptr;  // not owned
    PPOCR_onnx_strategy_Worker worker;
    QThread thread;
    bool paused = false;
    QString service = QStringLiteral("Fenra.fullPixType");
    QString dataRoot;
    QMetaObject::Connection presetConnection;
    int runs = 0;  // runs started and not yet ended: the task's job while above 0
    bool readOnly = false;
};
