/*
 * Edits a tree of material libraries that belongs to the caller, showing it in a tree widget and
 * changing it through buttons and a context menu. Items carry the uuid of their group or clip, and
 * the handlers turn the selected uuids back into groups and clips, change those and then either
 * rebuild the tree or patch the items concerned. The caller has to set the root group and fill the
 * tree, since the constructor does neither. Questions and messages go through RemixDialogs,
 * storage through MaterialLibraryStore. The root is saved in the destructor, so it must outlive
 * the dialog.
 */
#include "remix/VideorRemixing_EL_VC.h"

#include "remix/MaterialLibraryStore.h"
#include "remix/RemixDialogs.h"
#include "resources/FenraResources.h"
#include "ui_VideorRemixing_EL_VC.h"

#include <QDebug>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidgetItem>

namespace {
QString qtext(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// A null item and the invisible root both give an empty string, which the callers treat as
// "nothing to act on".
QString identifier(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

void message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    RemixDialogs::instance().message(parent, icon, title, text);
}
} // namespace

VideorRemixing_EL_VC::VideorRemixing_EL_VC(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_VideorRemixing_EL_VC)
{
    // Registered before anything asks for a ":/" path; addGroupToTree takes its fallback icon from
    // there.
    initFenraResources();
    ui->setupUi(this);
    // The handlers are plain methods, not declared slots, so Qt's connection by name does not find
    // them, in spite of their on_ names. A new button needs its own line here.
    connect(ui->toolButton_add_lib, &QToolButton::clicked, this, &VideorRemixing_EL_VC::on_addGroupButton_clicked);
    connect(ui->toolButton_del_lib, &QToolButton::clicked, this, &VideorRemixing_EL_VC::on_Del_GroupButton_clicked);
    connect(ui->toolButton_addClip, &QToolButton::clicked, this, &VideorRemixing_EL_VC::on_addClipButton_clicked);
    connect(ui->toolButton_delClip, &QToolButton::clicked, this, &VideorRemixing_EL_VC::on_delClipButton_clicked);
    ui->treeWidget->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("UUID"), QStringLiteral("Type")});
    // Clicks add to the selection here, so the delete handlers take a whole list, while adding
    // files uses just the first selected item.
    ui->treeWidget->setSelectionMode(QAbstractItemView::MultiSelection);
    ui->treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    // The "UUID" column shows a clip's file path: it takes the room, cut in the middle.
    ui->treeWidget->setTextElideMode(Qt::ElideMiddle);
    ui->treeWidget->header()->setStretchLastSection(false);
    ui->treeWidget->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    ui->treeWidget->setColumnWidth(0, 240);
    ui->treeWidget->setColumnWidth(2, 60);
    connect(ui->treeWidget, &QTreeWidget::customContextMenuRequested, this, &VideorRemixing_EL_VC::showContextMenu);
}

// Saves however the dialog was closed: edits are made in the root itself, so there is no
// cancelling them.
VideorRemixing_EL_VC::~VideorRemixing_EL_VC()
{
    if (m_producerGroup)
        saveProducerGroup(*m_producerGroup);
    delete ui;
}

bool VideorRemixing_EL_VC::hasGroup() const
{
    if (!m_producerGroup)
        qDebug() << "错误！没有对象";
    return m_producerGroup;
}

// Clearing deletes all the items, so no QTreeWidgetItem pointer may be kept across this call. The
// selection and the expanded state go too; rebuildKeepingExpansion brings back the latter.
void VideorRemixing_EL_VC::updateTreeWidget(const ProducerGroup& group)
{
    ui->treeWidget->clear();
    auto* top = new QTreeWidgetItem(ui->treeWidget);
    top->setText(0, qtext(group.showName));
    top->setText(2, QStringLiteral("根"));
    top->setData(0, Qt::UserRole, qtext(group.uuid));
    addGroupToTree(group, top);
}

// Sub-groups are added before the clips of the same group, at each level of the recursion.
// on_addGroupButton_clicked relies on this order when it looks for the new library.
void VideorRemixing_EL_VC::addGroupToTree(const ProducerGroup& group, QTreeWidgetItem* item)
{
    for (const ProducerGroup& sub : group.subGroups) {
        auto* child = new QTreeWidgetItem(item);
        child->setText(0, qtext(sub.showName));
        child->setText(2, QStringLiteral("组"));
        child->setData(0, Qt::UserRole, qtext(sub.uuid));
        addGroupToTree(sub, child);
    }
    static const QFileIconProvider icons;
    for (const ProducerClip& clip : group.clips) {
        auto* child = new QTreeWidgetItem(item);
        const QString path = qtext(clip.filePath);
        child->setText(0, qtext(clip.name));
        child->setText(1, path);
        child->setText(2, QStringLiteral("片段"));
        child->setData(0, Qt::UserRole, qtext(clip.uuid));
        // A clip whose file is gone stays in the list and gets the default icon instead of the
        // system's icon for its type.
        const QFileInfo file(path);
        child->setIcon(0, file.exists() ? icons.icon(file) : QIcon(QStringLiteral(":/icons/default_icon.png")));
    }
}

// The state is kept by uuid because the items themselves do not survive a rebuild. An item without
// a uuid, such as the invisible root the walk starts from, is not recorded, but its children are
// still visited.
void VideorRemixing_EL_VC::saveExpandedState(QTreeWidgetItem* item, QMap<QString, bool>& state)
{
    if (!item)
        return;
    const QString id = identifier(item);
    if (!id.isEmpty())
        state.insert(id, item->isExpanded());
    for (int i = 0; i < item->childCount(); ++i)
        saveExpandedState(item->child(i), state);
}

void VideorRemixing_EL_VC::restoreExpandedState(QTreeWidgetItem* item, const QMap<QString, bool>& state)
{
    if (!item)
        return;
    // A uuid without an entry belongs to an item that was not there before, such as a new library;
    // it keeps the state it was created with.
    const auto found = state.constFind(identifier(item));
    if (found != state.constEnd())
        item->setExpanded(*found);
    for (int i = 0; i < item->childCount(); ++i)
        restoreExpandedState(item->child(i), state);
}

// Needs a root group, so callers check hasGroup() first. The state must be read before
// updateTreeWidget clears the items.
void VideorRemixing_EL_VC::rebuildKeepingExpansion()
{
    QMap<QString, bool> state;
    saveExpandedState(ui->treeWidget->invisibleRootItem(), state);
    updateTreeWidget(*m_producerGroup);
    restoreExpandedState(ui->treeWidget->invisibleRootItem(), state);
}

// Looks through the libraries one by one. The uuid of the root or of a clip matches neither case
// and gives null with *isLibrary false. The result points into the tree, so clips added through it
// are in the library at once.
ProducerGroup* VideorRemixing_EL_VC::roleGroup(const QString& id, bool* isLibrary)
{
    *isLibrary = false;
    const std::string key = utf8(id);
    for (ProducerGroup& library : m_producerGroup->subGroups) {
        if (library.uuid == key) {
            *isLibrary = true;
            return nullptr;
        }
        if (ProducerGroup* role = library.findSubGroup(key))
            return role;
    }
    return nullptr;
}

void VideorRemixing_EL_VC::on_addGroupButton_clicked()
{
    if (!hasGroup())
        return;
    ProducerGroup library = ProducerGroup::createProducerGroup("未命名素材库", "未命名素材库");
    m_producerGroup->addSubGroup(library);
    rebuildKeepingExpansion();
    // The new library is taken to be the last child of the root item, which holds as long as
    // addSubGroup appends and the root has no clips of its own.
    QTreeWidgetItem* top = ui->treeWidget->topLevelItem(0);
    if (top && top->childCount() > 0)
        ui->treeWidget->setCurrentItem(top->child(top->childCount() - 1));
}

void VideorRemixing_EL_VC::on_Del_GroupButton_clicked()
{
    if (!hasGroup())
        return;
    const QList<QTreeWidgetItem*> selected = ui->treeWidget->selectedItems();
    if (selected.isEmpty()) {
        message(this, QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("请先选择要删除的分组！"));
        return;
    }
    // First pass: every selected item is checked and its name collected before anything is
    // removed, so one unsuitable item calls off the whole deletion and leaves the tree as it was.
    QStringList ids;
    QString names;
    for (QTreeWidgetItem* item : selected) {
        const QString id = identifier(item);
        if (id.isEmpty()) {
            message(this, QMessageBox::Warning, QStringLiteral("错误"), QStringLiteral("选中的项不是有效的分组！"));
            return;
        }
        const ProducerGroup* library = m_producerGroup->findSubGroup(utf8(id));
        if (!library) {
            message(this, QMessageBox::Warning, QStringLiteral("错误"),
                    QStringLiteral("选中的分组不是一级子分组，无法删除！"));
            return;
        }
        ids << id;
        names += qtext(library->showName) + QLatin1Char('\n');
    }
    if (!RemixDialogs::instance().askYesNo(this, QStringLiteral("确认删除"),
                                          QStringLiteral("是否确认删除选中的分组？\n") + names))
        return;
    for (const QString& id : std::as_const(ids))
        if (m_producerGroup->findSubGroup(utf8(id)))
            m_producerGroup->removeSubGroup(utf8(id));
    // Deleting an item also takes it out of the widget, so no rebuild is needed and the other
    // libraries stay expanded as they are.
    qDeleteAll(selected);
    message(this, QMessageBox::Information, QStringLiteral("成功"), QStringLiteral("选中的分组已删除！"));
}

void VideorRemixing_EL_VC::on_addClipButton_clicked()
{
    if (!hasGroup())
        return;
    const QList<QTreeWidgetItem*> selected = ui->treeWidget->selectedItems();
    if (selected.isEmpty()) {
        message(this, QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("请先选择要添加 的分组！"));
        return;
    }
    const QString id = identifier(selected.first());
    if (id.isEmpty())
        return;
    bool isLibrary = false;
    ProducerGroup* target = roleGroup(id, &isLibrary);
    if (isLibrary) {
        message(this, QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("请先选择要素材库下的分组！"));
        return;
    }
    if (!target)
        return;
    QStringList paths;
    // The role is told by name, not by showName, which is the text renameGroup changes. A group
    // with another name accepts no files, and the handler ends without a message.
    if (target->name == "PNG_TT" || target->name == "PNG_FILL")
        paths = RemixDialogs::instance().openFileNames(
            this, QStringLiteral("选择图片或视频文件"), RemixDialogs::startFolder(),
            QStringLiteral("图片和视频文件 (*.jpg *.jpeg *.png *.bmp *.gif *.mov *.mp4)"));
    else if (target->name == "BJ_MP3")
        paths = RemixDialogs::instance().openFileNames(this, QStringLiteral("选择音频文件"),
                                                       RemixDialogs::startFolder(),
                                                       QStringLiteral("音频文件 (*.wav *.mp3)"));
    else
        return;
    if (paths.isEmpty())
        return;
    QStringList missing;
    int added = 0;
    for (const QString& path : std::as_const(paths)) {
        const QFileInfo file(path);
        // A missing path or a folder is skipped and reported afterwards; the remaining files are
        // still added.
        if (!file.isFile()) {
            missing << path;
            continue;
        }
        // The absolute path is stored, so the clip does not depend on the program's working
        // folder.
        ProducerClip clip(utf8(file.fileName()), utf8(file.absoluteFilePath()));
        target->addClip(clip);
        ++added;
    }
    const QString showName = qtext(target->showName);
    // Runs even when no file was added. The rebuild drops the selection, so the group has to be
    // selected again before the next files are added.
    rebuildKeepingExpansion();
    const QString skipped = missing.isEmpty()
                                ? QString()
                                : QStringLiteral("以下文件不存在，已跳过：\n") + missing.join(QLatin1Char('\n'));
    if (added > 0)
        message(this, QMessageBox::Information, QStringLiteral("成功"),
                QStringLiteral("添加素材成功") + showName + (skipped.isEmpty() ? QString() : QLatin1Char('\n') + skipped));
    else
        message(this, QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("没有添加素材。") + skipped);
}

void VideorRemixing_EL_VC::on_delClipButton_clicked()
{
    if (!hasGroup())
        return;
    const QList<QTreeWidgetItem*> selected = ui->treeWidget->selectedItems();
    if (selected.isEmpty()) {
        message(this, QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("请先选择要删除的片段！"));
        return;
    }
    QStringList ids;
    QString names;
    for (QTreeWidgetItem* item : selected) {
        const QString id = identifier(item);
        if (id.isEmpty()) {
            message(this, QMessageBox::Warning, QStringLiteral("错误"), QStringLiteral("选中的项不是有效的片段！"));
            return;
        }
        const ProducerClip* clip = m_producerGroup->findClipRecursive(utf8(id));
        if (!clip) {
            message(this, QMessageBox::Warning, QStringLiteral("错误"), QStringLiteral("选中的分组不是片段，无法删除！"));
            return;
        }
        ids << id;
        names += qtext(clip->name) + QLatin1Char('\n');
    }
    // Shortens just the text of the question; ids stays complete. With 30 names of 9 characters,
    // each followed by a line break, 300 characters are cut to the first 20 names, yet all 30
    // clips are deleted.
    if (names.size() > 200)
        names = names.left(200) + QStringLiteral("\n...（还有更多未显示）");
    if (!RemixDialogs::instance().askYesNo(this, QStringLiteral("确认删除"),
                                          QStringLiteral("是否确认删除选中的片段？\n") + names))
        return;
    // The owner is looked up for each clip because the selection may span several groups and
    // libraries.
    for (const QString& id : std::as_const(ids))
        if (ProducerGroup* owner = m_producerGroup->findClipOwner(utf8(id)))
            owner->removeClip(utf8(id));
    // Only clips get this far, and clip items have no children, so no item in the list is deleted
    // by its parent first.
    qDeleteAll(selected);
}

// Cancelling or entering an empty name changes nothing. The item is patched in place, which spares
// a rebuild and keeps the selection.
void VideorRemixing_EL_VC::renameGroup(ProducerGroup* group, QTreeWidgetItem* item)
{
    if (!group || !item)
        return;
    QString text = qtext(group->showName);
    if (!RemixDialogs::instance().getText(this, QStringLiteral("重命名素材库"), QStringLiteral("请输入新名称："),
                                          &text)
        || text.isEmpty())
        return;
    group->showName = utf8(text);
    item->setText(0, text);
}

bool VideorRemixing_EL_VC::buildContextMenu(QTreeWidgetItem* item, QMenu& menu)
{
    if (!hasGroup())
        return false;
    const QString id = identifier(item);
    if (id.isEmpty())
        return false;
    bool isLibrary = false;
    ProducerGroup* role = roleGroup(id, &isLibrary);
    if (isLibrary) {
        // The add and delete entries run the button handlers, which work on the selection or the
        // root; renaming works on the item under the pointer.
        menu.addAction(QStringLiteral("添加素材库"), this, &VideorRemixing_EL_VC::on_addGroupButton_clicked);
        menu.addAction(QStringLiteral("删除素材库"), this, &VideorRemixing_EL_VC::on_Del_GroupButton_clicked);
        // The group is looked up by uuid when the action runs, but the item is held as a bare
        // pointer: the tree must not be rebuilt between filling the menu and choosing this entry.
        menu.addAction(QStringLiteral("重命名"), this, [this, id, item] {
            renameGroup(m_producerGroup->findSubGroup(utf8(id)), item);
        });
        return true;
    }
    if (role) {
        menu.addAction(QStringLiteral("添加文件"), this, &VideorRemixing_EL_VC::on_addClipButton_clicked);
        return true;
    }
    return false;
}

void VideorRemixing_EL_VC::showContextMenu(const QPoint& position)
{
    QMenu menu(this);
    // The position is relative to the viewport, as itemAt expects. Mapping it from the tree widget
    // instead would shift the menu by the height of the header.
    if (buildContextMenu(ui->treeWidget->itemAt(position), menu))
        menu.exec(ui->treeWidget->viewport()->mapToGlobal(position));
}

// This and the next three methods are static, so other code can reach the store without creating a
// dialog.
void VideorRemixing_EL_VC::saveProducerGroup(const ProducerGroup& group)
{
    MaterialLibraryStore::save(group);
}

ProducerGroup VideorRemixing_EL_VC::loadProducerGroup()
{
    return MaterialLibraryStore::load();
}

std::vector<ProducerGroup> VideorRemixing_EL_VC::load_yf_ProducerGroup()
{
    return MaterialLibraryStore::userLibraries();
}

ProducerGroup VideorRemixing_EL_VC::get_xt_ProducerGroup()
{
    return MaterialLibraryStore::builtinLibrary();
}
