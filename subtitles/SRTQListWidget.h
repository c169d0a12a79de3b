#pragma once

// The caption list of the translation pages: one row per block of a
// subtitle document, each row shown by a block editor (SRTCustomItem). A
// document may hold tens of thousands of blocks, so the rows are plain list
// items and editors exist only for the rows in sight (and for a row asked
// for by editorAt): they are made as rows scroll in and released as they
// scroll out. It rebuilds its rows from the document, inserts a block after
// a row, deletes a row's block and renumbers the rows behind, and follows a
// playback time.

#include <QListWidget>
#include <QMutex>
#include <QList>
#include <QPersistentModelIndex>
#include <QSize>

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
    // The editor of a row, made now if the row has none; null for no row.
    SRTCustomItem* editorAt(int row);
    // How many rows have an editor at the moment.
    int editorCount() const { return int(m_edited.size()); }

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
    void resizeEvent(QResizeEvent* event) override;

private:
    SRTCustomItem* attachEditor(int row, bool buttonsEnabled);
    // Gives every row in sight an editor and releases those out of sight.
    void showVisibleEditors();
    void renumberFrom(int row);
    QSize rowSize();

    QMutex m_mutex;
    My_video_subORC* m_obj = nullptr;
    void* m_uiobj = nullptr;
    int m_currentRow = 0;
    bool m_rowsEditable = true;
    QSize m_rowSize;
    QList<QPersistentModelIndex> m_edited; // the rows that have an editor
    bool m_showing = false;
    bool m_showAgain = false;
};
