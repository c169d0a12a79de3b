#pragma once

// One row of the draft list: the draft's cover, name, size, length and date
// of last change, read once from its index entry. The cover is read and
// decoded off the window's thread and shown when it is ready.

#include <QImage>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class DraftsInfo;
template <typename T>
class QFutureWatcher;
class Ui_JianyingDraftListCell;

// "1.50 KB" and the like, two decimals from 1 KB on.
QString formatSize(qint64 bytes);
// hh:mm:ss of whole seconds; a day or more wraps around midnight.
QString formatDuration(qint64 microseconds);
// MM/dd of a time in microseconds since the epoch, in local time.
QString formatTimestamp(qint64 microseconds);

class JianyingDraftListCell : public QWidget
{
    Q_OBJECT

public:
    JianyingDraftListCell(const DraftsInfo* info, QWidget* parent = nullptr);
    ~JianyingDraftListCell() override;

    Ui_JianyingDraftListCell* form() const { return ui; }
    // Until the cover is shown, or known to be none.
    bool coverPending() const { return m_coverPending; }
    // Every cell's size, as its form gives it.
    static QSize formSize();

private:
    Ui_JianyingDraftListCell* ui;
    QFutureWatcher<QImage>* m_cover = nullptr;
    bool m_coverPending = true;
};
