#pragma once
// Start-up of a program with windows, and start-up checks that speak to the user through one.

class QWidget;

// Right after the program's QApplication exists: Qt's own texts (file dialogs, context menus,
// standard buttons, print preview) in Russian from Qt's translation "qtbase_ru", and numbers
// formatted with "." whatever the locale says. False when the translation is not installed.
bool PrepareApplicationUi();

// The warning shown when the system's language is not the program's (title "Выбор языка").
void ShowLocaleWarning(QWidget* parent = nullptr);
// The text of that warning.
const char* LocaleWarningText();
