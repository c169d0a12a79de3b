#pragma once

// One row of the draft list: the draft's cover, name, size, length and date
// of last change, read once from its index entry.

#include <QString>
#include <QWidget>
#include <QtGlobal>

class DraftsInfo;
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
    // Every cell's size, as its form gives it.
    static QSize formSize();

private:
    Ui_JianyingDraftListCell* ui;
};
