#pragma once
// Start-up of a program with windows, the application object that shows what went wrong in an
// event handler, and start-up checks that speak to the user through a window.

#include <QApplication>
#include <exception>

class QWidget;

// The application object of a program with windows: an exception that leaves an event handler
// or a slot reaches the user in the error box (ShowException) instead of ending the program,
// and the event counts as handled.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override;
};

// The application's exception box: the message in an error box (over parent, else the window
// the user works in); the silent abort (EAbort) shows nothing.
void ShowException(const std::exception& e, QWidget* parent = nullptr);

// Right after the program's QApplication exists: Qt's own texts (file dialogs, context menus,
// standard buttons, print preview) in Russian from Qt's translation "qtbase_ru", and numbers
// formatted with "." whatever the locale says. False when the translation is not installed.
bool PrepareApplicationUi();

// The warning shown when the system's language is not the program's (title "Выбор языка").
void ShowLocaleWarning(QWidget* parent = nullptr);
// The text of that warning.
const char* LocaleWarningText();
