#pragma once
// Stand-ins for the question kinds' editors and the test editor's commands: each editor is a
// line edit over the question's labels-free text stand-in (its weight), so a test can change
// the question through it; the commands note what they ran on.

#include <string>
#include <vector>

class ToxTest;

namespace editortest {

// "<command>:<test name>" for every command of the bar that ran.
std::vector<std::string>& RanCommands();
// Editors made since the last clear, by kind ("TestQuestion", ...).
std::vector<std::string>& MadeEditors();

}  // namespace editortest
