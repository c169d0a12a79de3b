#pragma once

// Turns a stored tracking run of the task ("AllMotionTrackers": one set per
// run, named by its date and time, holding one animated rectangle of that
// name) into rectangle keyframes of one filter, with an offset, position only
// or position and size, from the run's own frames or from the current time.

#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>

class QmlFilter;
class Widget_filter_rect;
namespace Mlt {
class Filter;
class Properties;
}
namespace Ui {
class MotionTrackerDialog;
}

class MotionTrackerDialog : public QWidget
{
    Q_OBJECT
public:
    explicit MotionTrackerDialog(QWidget* parent = nullptr);
    ~MotionTrackerDialog() override;

    // Set by the opener before showing the dialog; none is owned.
    Mlt::Filter* m_filter = nullptr;
    Mlt::Properties* m_motionTrackers = nullptr;  // the task's "AllMotionTrackers"
    QmlFilter* m_qmlFilter = nullptr;             // on m_filter, a child of the dialog
    int m_position = 0;                           // the task's current frame

    // Lists the valid runs of the bag by name.
    void loadProperties();

    // Replaced by tests: the yes/no question before a run is deleted.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
    // Not slots: the form would look for buttons of these names.
    void on_addButton_clicked();
    void on_deletePresetButton_clicked();

private:
    std::unique_ptr<Ui::MotionTrackerDialog> ui;
    Widget_filter_rect* m_offsetEditor = nullptr;
    QRectF m_offset;
};
