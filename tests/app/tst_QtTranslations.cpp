// Qt's own dialogs speak Chinese once the program's start-up has installed
// Qt's catalogues.

#include "app/QtTranslations.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

TEST(QtTranslations, MessageBoxesAndFileDialogsAreChinese)
{
    // A failed count ends the test here, since the texts checked below all rest on the installed
    // catalogues.
    ASSERT_EQ(installQtChineseTranslations(qApp), 2);

    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("继续吗？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // text() returns the mnemonic marker too, so the ampersand and its letter belong to the
    // expected string.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));

    // Qt's own file dialog, as the program shows it.
    QFileDialog dialog(nullptr, QStringLiteral("保存工程"));
    // The search below reads QLabel children, which belong to Qt's own widget dialog; a native
    // platform dialog would not show its texts through them.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("查找范围："))) << labels.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("文件名称(&N)：")));
}
