#pragma once
// Stand-ins for the test editor's commands, which note what they ran on, and a class under an
// editor's name that is no question editor.

#include <string>
#include <vector>

class ToxTest;

namespace editortest {

// "<command>:<test name>" for every command of the bar that ran.
std::vector<std::string>& RanCommands();

}  // namespace editortest
