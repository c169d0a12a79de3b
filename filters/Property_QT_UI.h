#pragma once

// The property editor of one MLT filter: a form built from the metadata of
// the filter's service (one row per parameter, by its kind), refreshed at a
// frame position, writing every edit back into the filter, as a keyframe
// where the property is animated. One editor per filter uuid, filed in the
// catalogue (FilterConfig::getFiltersQWidgets).

#include "filters/catalogue/Callback_Position_time.h"

#include <QList>
#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>

class QmlFilter;
class QVBoxLayout;
class Property_yml;
namespace Mlt {
class Filter;
}

class Property_QT_UI : public QObject
{
    Q_OBJECT
public:
    using Callback_Position_time = ::Callback_Position_time;
    enum RunAnalyzeV2TYPE { MotionTracking = 0, AIInpaintThis = 1, AIInpaintAll = 2 };
    Q_ENUM(RunAnalyzeV2TYPE)

    explicit Property_QT_UI(QObject* parent = nullptr);
    ~Property_QT_UI() override;

    // Binds the filter (re-binds when another MLT filter comes with the same
    // uuid), builds the form when there is none (also when its host destroyed
    // the last one) and shows the values at `position`. The third argument is
    // not used. A service without metadata gets a new empty widget.
    QWidget* init(Mlt::Filter* filter, int position, bool = true);
    // The position callback's `position`; 0 without a callback.
    int get_position();
    QWidget* form() const { return m_form; }
    QmlFilter* qmlFilter() const { return m_qmlFilter; }

    std::function<Callback_Position_time(QUuid, QUuid, Mlt::Filter*)> m_callbackPosition;
    // Why writing `values` (name, value as set) into the filter would leave
    // its task past what a project opens, in the user's words; empty when
    // it would not. The host answers for the filter's task; without it every
    // edit is made.
    using Values = QList<QPair<QByteArray, QByteArray>>;
    std::function<QString(Mlt::Filter& filter, const Values& values)> m_refusal;
    Mlt::Filter* m_filter = nullptr;

signals:
    // An edit was refused: the filter keeps its values, the form shows them.
    void editRefused(const QString& text);
    void uiDestroyed(int position);
    void seek_previousAndNext_key(int frame);
    void runAnalyze_sig(Mlt::Filter* filter);
    void loadsKeyframesFromMotionTracking_sig(Mlt::Filter* filter);
    void runAnalyze_sig_v2(Mlt::Filter* filter, Property_QT_UI::RunAnalyzeV2TYPE type);

private:
    // What the form needs of one metadata parameter, read once.
    struct Row
    {
        QString identifier;
        QString type;
        QString kind;  // the widget kind; empty: the fallback line edit
        QString title;
        QString description;
        bool hasDescription = false;
        bool animated = false;
        double minimum = -9999;
        double maximum = 9999;
        QString defaultText;  // empty when the metadata gives none
        double defaultNumber = -9999;
        QStringList values;   // combo items, as written in the metadata
    };

    void bind(Mlt::Filter* filter);
    void readRows(Property_yml& record);
    void buildFixedPart(Property_yml& record);
    QWidget* buildRowContainer(const Row& row);
    QWidget* createValueWidget(const Row& row, QWidget* container, int position);
    void refreshValue(const Row& row, QWidget* widget, int position, bool evenFocused = false);
    void connectStrip(class Widget_filter_animation* strip, const QString& type);

    // Handlers of the form's edits.
    void writeNumber(const QString& name, double value, bool isDouble);
    void resetToDefault(const QString& identifier);
    void chooseColour(QWidget* button, const QString& name, int createdAt);
    void addKey(const QString& name, const QString& type);
    void deleteKeys(const QString& name, const QString& type, int mode);
    void deleteAllKeys(const QString& name, const QString& type, int mode);
    void seekKey(const QString& name, const QString& type, int direction);
    void applyPreset(void* preset);
    void savePresetClicked();
    // Whether the task takes `values`: when not, the row `identifier` shows
    // the filter's value again, editRefused says why (the edit named
    // `action`), and the caller writes nothing.
    bool accepts(const Values& values, const QString& identifier, const QString& action);
    // Writes typed text into the filter's property `identifier`.
    void writeText(const QString& identifier, const QString& value, int position);
    // The row `identifier` shows the filter's value, also while it has the focus.
    void showKept(const QString& identifier);

    QMap<QString, QWidget*> m_widgets;
    // The host owns the form and may destroy it before the editor.
    QPointer<QWidget> m_form;
    QVBoxLayout* m_layout = nullptr;
    Callback_Position_time m_positionTime;
    QmlFilter* m_qmlFilter = nullptr;
    QList<Row> m_rows;
    bool m_rowsRead = false;
    QStringList m_parameterNames;  // what presets hold
    QString m_serviceIdentifier;
};

