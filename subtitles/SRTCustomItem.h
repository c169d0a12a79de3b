#pragma once

// The editor of one caption block, one row of the caption list: number,
// start and end time, source text and the translation into the current
// target language. Every valid edit goes straight into the block, found by
// its uuid in the document each time (the first block with that uuid); a
// block no longer there leaves the editor inert.

#include <QString>
#include <QWidget>
#include <optional>

class My_video_subORC;
class QLineEdit;
struct My_sub_ok;
class Ui_SRTCustomItemClass;

class SRTCustomItem : public QWidget
{
    Q_OBJECT

public:
    SRTCustomItem(My_video_subORC* obj, QString uuid);
    ~SRTCustomItem() override;

    void setUiobjPtr(void* uiobj) { m_uiobj = uiobj; }
    // The time "插入当前时间点" puts into a time field; without one the
    // entry says there is none.
    void setnowTime(qint64 ms) { m_nowTime = ms; }
    // Shows the block's position (from 0; -1 when it is gone).
    void updataIndexUi();

    Ui_SRTCustomItemClass* form() const { return ui; }

signals:
    void setVideoPosition(qint64 ms);
    void add_obj(QString uuid);
    void del_obj(QString uuid);

private:
    My_sub_ok* block() const;
    void timeEdited(QLineEdit* field, bool start);
    void timeFieldMenu(QLineEdit* field, const QPoint& pos);

    Ui_SRTCustomItemClass* ui;
    QString m_uuid;
    My_video_subORC* m_obj;
    std::optional<qint64> m_nowTime;
    void* m_uiobj = nullptr;
};
