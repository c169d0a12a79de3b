#pragma once

// The caption list of the translation pages: one row per block of a
// subtitle document, each row a block editor (SRTCustomItem). It rebuilds
// its rows from the document, inserts a block after a row, deletes a row's
// block and renumbers the rows behind, and follows a playback time.

#include <QListWidget>
#include <QMutex>

class My_video_subORC;
class SRTCustomItem;

class SRTQListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit SRTQListWidget(QWidget* parent = nullptr);

    // Binds the document (not owned) and the page's opaque pointer; shows
    // nothing until reloadData.
    void addData(My_video_subORC* obj, void* uiobj);
    // Rebuilds every row; rowsEditable enables the rows' insert and delete buttons.
    void reloadData(bool rowsEditable);
    SRTCustomItem* createSRTCustomItem(My_video_subORC* obj, QString uuid);
    SRTCustomItem* editorAt(int row) const;

    void add_obj(QString uuid);
    void del_obj(QString uuid);
    void showContextMenu(const QPoint& globalPos);

public slots:
    void nowTime(qint64 ms);

signals:
    void setVideoPosition(qint64 ms);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void appendRow(SRTCustomItem* editor, int row);
    void renumberFrom(int row);

    QMutex m_mutex;
    My_video_subORC* m_obj = nullptr;
    void* m_uiobj = nullptr;
    int m_currentRow = 0;
    bool m_rowsEditable = true;
};
