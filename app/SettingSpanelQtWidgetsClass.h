#pragma once

// The settings page of the main window: a tab for the general options and
// an empty download tab.

#include <QWidget>

class General_settings_Widgets;
class Ui_SettingSpanelQtWidgetsClassClass;

class SettingSpanelQtWidgetsClass : public QWidget
{
    Q_OBJECT

public:
    explicit SettingSpanelQtWidgetsClass(QWidget* parent = nullptr);
    ~SettingSpanelQtWidgetsClass() override;

    General_settings_Widgets* generalPage() const;

private:
    Ui_SettingSpanelQtWidgetsClassClass* ui;
};

// Shows the stand-alone settings window, made on the first call. Nothing in
// the program calls it.
void SHOW_SettingSpanelQtWidgetsClass_WIN();
