#pragma once
// The acceptance tests' student: this test program run a second time, in the student role,
// with a home and XDG folders of its own and a configuration naming the teacher's address and
// server key. It logs on through the scripted logon dialog, finds the task by its name among
// its tasks as respondent, opens it with "oxOpenTaskAsStudentCommand", answers the scenario's
// questions through the views, finishes and prints the result window's total and mark. Its
// steps go to its output as lines starting with "STUDENT ", which the teacher's side reads.
//
// A drop of the connection is played with the teacher: after the given number of confirmed
// answers the student says "STUDENT WAITING FOR DROP" and waits for the file "dropped" in its
// folder; then it answers on, reports the error the window shows and the answers queued, and
// waits for them all to be confirmed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/tests/ServerProcess.h"

// Set in the student's environment: the test program runs the student instead of its tests.
inline constexpr char kStudentRoleVariable[] = "OX_ACCEPTANCE_STUDENT";

struct TStudentStart {
    // An empty folder of the test's own: the student's home, XDG folders and output.
    std::string Folder;
    // "127.0.0.1:port" and the server's public key lines ("Key.N=...", "Key.E=...").
    std::string ServerAddress;
    std::vector<std::string> KeyLines;
    // A whole workstation configuration to use instead of the two above (the logon dialog's
    // proposals are added to its [Logon]).
    std::string Configuration;
    std::string UserName;
    std::string GroupName;
    std::string Password;
    // The task's name in the student's task list; empty: the student only logs on.
    std::string TaskName;
    // Confirmed answers after which the student waits for the teacher's drop; 0: no drop.
    int DropAfter = 0;
};

// The student's process, killed when the object goes.
class TStudentProcess {
public:
    explicit TStudentProcess(const TStudentStart& start);

    // What the student printed so far.
    std::string Output() const;
    // Waits until a line of the output starts with line or the limit passed, this process's
    // events going on meanwhile; true when one does.
    bool WaitForLine(const std::string& line, int timeoutMs);
    // The rest of the line that starts with prefix, if printed.
    std::optional<std::string> Line(const std::string& prefix) const;
    // Creates the file name in the student's folder (the teacher's word to go on).
    void Tell(const std::string& name) const;
    // The exit code once the process ended within the limit (this process's events going on
    // meanwhile), 1000 and the signal's number when a signal ended it; -1 on time-out.
    int Wait(int timeoutMs);

private:
    std::string folder_;
    std::unique_ptr<TServerProcess> process_;
};

// Starts the student and waits for its end within the limit; the exit code (-1 on time-out)
// and the output.
struct TStudentRun {
    int ExitCode = -1;
    std::string Output;
};
TStudentRun RunStudent(const TStudentStart& start, int timeoutMs);

// The student's side, in the second run of the test program; returns its exit code.
int StudentRoleMain(int argc, char** argv);
