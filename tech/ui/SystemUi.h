#pragma once
// Start-up checks that speak to the user through a window.

class QWidget;

// The warning shown when the system's language is not the program's (title "Выбор языка").
void ShowLocaleWarning(QWidget* parent = nullptr);
// The text of that warning.
const char* LocaleWarningText();
