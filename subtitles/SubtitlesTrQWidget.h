#pragma once

// The draft side of the subtitle tool: the list of one outside editor's
// drafts (Jianying or CapCut), from which a draft opens on its translation
// page, pushed onto this page's own stack until it asks to return.

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class DraftsInfo;
class QAbstractButton;
class ToTranslationVC;
class Ui_SubtitlesTrQWidget;

class SubtitlesTrQWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SubtitlesTrQWidget(QWidget* parent = nullptr);
    ~SubtitlesTrQWidget() override;

    // Reads the chosen editor's index and adds one entry and row per draft;
    // an index that cannot be read is said and leaves the list as it was.
    void getDraftList();
    // Opens the entry of `row` on a new translation page; a draft that
    // cannot be read is said instead.
    void toTranslationVC(int row);
    // Empties the list, and reads the index again 300 ms later.
    void reload();

    int source() const { return m_source; }
    const QList<std::shared_ptr<DraftsInfo>>& drafts() const { return m_drafts; }
    // The open translation page, if any.
    ToTranslationVC* translationPage() const;
    Ui_SubtitlesTrQWidget* form() const { return ui; }

protected:
    // The index is read when the page is first shown: the program builds the
    // page hidden, and a missing index must not greet every start.
    void showEvent(QShowEvent* event) override;

private:
    void next();
    void sourceChosen(QAbstractButton* button);
    void returnToList();
    // Row widgets exist only for the rows in view and a few around them, so
    // an index of any length costs one light item per draft.
    void showRowsInView();
    // Runs `work` on a thread of its own and returns when it is done; the
    // page keeps painting, under a busy dialog after 300 ms.
    void runAside(const QString& label, const std::function<void()>& work);

    // Each entry lives on its own: an open translation page keeps its entry
    // whatever the list does meanwhile.
    QList<std::shared_ptr<DraftsInfo>> m_drafts;
    Ui_SubtitlesTrQWidget* ui;
    int m_source = 0;
    bool m_listed = false;
    bool m_busy = false; // runAside is waiting: the list and its entries stay as they are
    QList<int> m_rowsWithCells;
};
