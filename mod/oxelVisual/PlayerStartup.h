#pragma once
// The start-up of the test player programs: the test, its profile and title read from the end
// of the program's own file, then the student's window in player mode. The process's exit code
// is the session's result (10..110); a damaged file or a test that cannot run ends below 10.

#include <string>

inline constexpr int kPlayerExitDamaged = 1;
inline constexpr int kPlayerExitCannotRun = 2;

// With the application and the main window in place: reads programFile and opens the session.
// 0 when the test window is open; otherwise the message is shown (only written to standard
// error when showMessages is false) and the exit code returned.
int StartTestPlayer(const std::string& programFile, bool showMessages);

// A player's main after InitLinkedModules: the application, a main window that stays hidden,
// the session, the event loop; the exit code.
int RunTestPlayer(int argc, char** argv);
