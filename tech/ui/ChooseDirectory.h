#pragma once
// The folder chooser: it always starts at the folder chosen last (kept in the user's settings),
// not at the one the caller passes.

#include <string>

class QWidget;

// True with folder set to the chosen folder; false (folder unchanged) when cancelled.
// "Недопустимая папка." when the dialog returns no usable path.
bool ChooseDirectory(const std::string& prompt, std::string& folder, QWidget* parent = nullptr);

// The folder chosen last; empty when none or when it no longer exists.
std::string LastChosenDirectory();
