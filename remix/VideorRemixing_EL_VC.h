#pragma once

// The material library editor: a modal dialog over the remixing page's root
// group in which libraries are added, deleted and renamed and the clips of
// their role sub-groups added and removed. Every change goes straight into
// the root; the whole tree is stored under the settings key "ProducerGroup"
// when the dialog is destroyed.

#include "remix/ProducerGroup.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <vector>

class QMenu;
class QTreeWidgetItem;
class Ui_VideorRemixing_EL_VC;

class VideorRemixing_EL_VC : public QDialog
{
    Q_OBJECT

public:
    explicit VideorRemixing_EL_VC(QWidget* parent = nullptr);
    ~VideorRemixing_EL_VC() override;

    void updateTreeWidget(const ProducerGroup& group);
    void addGroupToTree(const ProducerGroup& group, QTreeWidgetItem* item);

    void on_addGroupButton_clicked();
    void on_Del_GroupButton_clicked();
    void on_addClipButton_clicked();
    void on_delClipButton_clicked();
    void showContextMenu(const QPoint& position);
    // Fills `menu` with the actions of `item`'s context menu; false when it
    // has none (the root, clips, items without an identifier).
    bool buildContextMenu(QTreeWidgetItem* item, QMenu& menu);
    void renameGroup(ProducerGroup* group, QTreeWidgetItem* item);

    void saveExpandedState(QTreeWidgetItem* item, QMap<QString, bool>& state);
    void restoreExpandedState(QTreeWidgetItem* item, const QMap<QString, bool>& state);

    static void saveProducerGroup(const ProducerGroup& group);
    static ProducerGroup loadProducerGroup();
    static std::vector<ProducerGroup> load_yf_ProducerGroup();
    static ProducerGroup get_xt_ProducerGroup();

    Ui_VideorRemixing_EL_VC* ui;
    ProducerGroup* m_producerGroup = nullptr;  // not owned

private:
    bool hasGroup() const;
    // The role sub-group of a library that `id` names, or null; *isLibrary
    // tells when `id` names a library itself.
    ProducerGroup* roleGroup(const QString& id, bool* isLibrary);
    void rebuildKeepingExpansion();
};
