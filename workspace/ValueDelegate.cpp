/*
 * Makes, fills and reads back cell editors chosen by the type of the value in the model's edit
 * role. The view calls createEditor, then setEditorData; values return through setModelData,
 * called by the view or by the change signals connected in createEditor. The methods find the
 * editor's class by switching on the same type, so a case added to one switch must be added to the
 * others. Types without a case go to the base class.
 */
#include "workspace/ValueDelegate.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QPersistentModelIndex>
#include <QSpinBox>

QWidget* ValueDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::EditRole);
    const int type = value.typeId();
    qDebug() << "Data type:" << type;
    auto* model = const_cast<QAbstractItemModel*>(index.model());
    // The lambdas below run long after this call. A persistent index follows its row when rows
    // move and turns invalid when the row is removed, so a late signal cannot write into another
    // row.
    const QPersistentModelIndex at(index);
    switch (type) {
    case QMetaType::Bool: {
        // No signal is connected here: the check state reaches the model when the view commits the
        // editor.
        auto* box = new QCheckBox(QStringLiteral("启用/禁用"), parent);
        box->setStyleSheet(QStringLiteral("QCheckBox {\n                   padding-left: 4px;\n"
                                          "                   background-color: white;\n                   }"));
        return box;
    }
    case QMetaType::Double: {
        auto* spin = new QDoubleSpinBox(parent);
        spin->setRange(0, 1);
        spin->setDecimals(3);
        spin->setSingleStep(0.005);
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, spin, model, at] {
            if (at.isValid())
                setModelData(spin, model, at);
        });
        return spin;
    }
    case QMetaType::Int: {
        auto* spin = new QSpinBox(parent);
        spin->setRange(0, 999999);
        connect(spin, &QSpinBox::valueChanged, this, [this, spin, model, at] {
            if (at.isValid())
                setModelData(spin, model, at);
        });
        return spin;
    }
    case QMetaType::QColor: {
        auto* dialog = new QColorDialog(value.value<QColor>(), parent);
        dialog->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
        // Connected to the accepted colour, not to each colour tried in the dialog.
        connect(dialog, &QColorDialog::colorSelected, this, [this, dialog, model, at] {
            if (at.isValid())
                setModelData(dialog, model, at);
        });
        return dialog;
    }
    default:
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
}

void ValueDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::EditRole);
    // Filling the editor is not an edit: a value outside the editor's range
    // would otherwise be written back clamped as soon as it opens.
    const QSignalBlocker quiet(editor);
    switch (value.typeId()) {
    case QMetaType::Bool:
        static_cast<QCheckBox*>(editor)->setChecked(value.toBool());
        break;
    case QMetaType::Double:
        static_cast<QDoubleSpinBox*>(editor)->setValue(value.toDouble());
        break;
    case QMetaType::Int:
        static_cast<QSpinBox*>(editor)->setValue(value.toInt());
        break;
    case QMetaType::QColor:
        static_cast<QColorDialog*>(editor)->setCurrentColor(value.value<QColor>());
        break;
    default:
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void ValueDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // The casts are unchecked: they rely on the value still having the type it had when
    // createEditor chose the editor.
    switch (index.data(Qt::EditRole).typeId()) {
    case QMetaType::Bool:
        model->setData(index, static_cast<QCheckBox*>(editor)->isChecked(), Qt::EditRole);
        break;
    case QMetaType::Double:
        model->setData(index, static_cast<QDoubleSpinBox*>(editor)->value(), Qt::EditRole);
        break;
    case QMetaType::Int:
        model->setData(index, static_cast<QSpinBox*>(editor)->value(), Qt::EditRole);
        break;
    case QMetaType::QColor: {
        auto* dialog = static_cast<QColorDialog*>(editor);
        // A commit that arrives while the dialog is hidden leaves the model's colour as it is.
        if (dialog->isVisible()) {
            qDebug() << "修改颜色";
            model->setData(index, dialog->currentColor(), Qt::EditRole);
        }
        break;
    }
    default:
        QStyledItemDelegate::setModelData(editor, model, index);
    }
}

void ValueDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                         const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
