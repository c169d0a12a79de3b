#pragma once

// The keyframe strip beside an animated parameter: "<" and ">" step between
// keyframes, "o" sets one and shows whether the current position is one, its
// menu deletes keyframes and copies or pastes them as text. It only asks:
// the property editor does the edit at its own position.

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QMenu;
class QPoint;
namespace Mlt {
class Filter;
}
namespace Ui {
class Widget_filter_animation;
}

class Widget_filter_animation : public QWidget
{
    Q_OBJECT
public:
    Widget_filter_animation(QWidget* parent, Mlt::Filter* filter);
    ~Widget_filter_animation() override;

    QString name;  // the parameter's identifier, the MLT property
    QString type;  // the parameter's metadata type
    // Why writing `value` as property `name` would leave the filter's task
    // past what a project opens, in the user's words; empty when it would
    // not (the property editor answers; without it a paste is made).
    std::function<QString(const QByteArray& name, const QByteArray& value)> refusal;

    void set_isKey(bool isKey);
    // The menu of the "o" button (the caller owns it).
    QMenu* createMenu();

public slots:
    // Puts the property's text on the clipboard.
    void copyKeyframes(int = 1);
    // Writes the clipboard's keyframe records into the property.
    void pasteKeyframes(int = 1);

signals:
    void addkey(QString name, int);
    void seek_previousAndNext_key(QString name, int, int direction);
    void delKeySig(QString name, int, int mode);
    void delAllKeySig(QString name, int, int mode);
    // A paste was refused for `reason`: the property keeps its keyframes.
    void pasteRefused(const QString& reason);

private:
    void showMenu(const QPoint& at);

    std::unique_ptr<Ui::Widget_filter_animation> ui;
    Mlt::Filter* m_filter = nullptr;
};
