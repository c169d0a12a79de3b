/*
 * Builds the settings page from its Designer form and keeps one stand-alone copy in a global
 * pointer, made when first shown.
 */
#include "app/SettingSpanelQtWidgetsClass.h"

#include "settings/Settings_info.h"
#include "ui_SettingSpanelQtWidgetsClass.h"

SettingSpanelQtWidgetsClass::SettingSpanelQtWidgetsClass(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_SettingSpanelQtWidgetsClassClass)
{
    ui->setupUi(this);
}

SettingSpanelQtWidgetsClass::~SettingSpanelQtWidgetsClass()
{
    // Frees only the form's struct of pointers; the widgets are the page's children and go with
    // it.
    delete ui;
}

General_settings_Widgets* SettingSpanelQtWidgetsClass::generalPage() const
{
    return ui->widget_2;
}

void SHOW_SettingSpanelQtWidgetsClass_WIN()
{
    if (!SETTINGSpanewin_OBJ)
        SETTINGSpanewin_OBJ = new SettingSpanelQtWidgetsClass(nullptr);
    SETTINGSpanewin_OBJ->show();
}
