#pragma once
// Keeps one account's logons in a loop from flooding the log (a client that logs on with its
// right password over and over, each time on a new connection): of the lines of one account's
// logons, at most kLinesPerAccount in kWindowMs pass, the first of the window on; the rest are
// only counted, and their count is one line once the window is over, written at the next logon
// of anyone, as the throttle writes its episodes (and at the latest when the kernel stops). A
// class's students, each logging on a few times (the program's connections, one broken now and
// then), are each written. The kernel thread and the logon threads share it: locked.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class TLogonLines {
public:
    static constexpr int kLinesPerAccount = 5;
    static constexpr int64_t kWindowMs = 10000;
    // How often the windows are looked through for those that are over.
    static constexpr int64_t kLookMs = 1000;

    // True when the line of a logon of account (as its LogonAccountKey, shown as name) may be
    // written now; false when it is counted instead.
    bool Admit(const std::string& account, const std::string& name);
    // The count lines of the windows over by now ("Logon: "name" N more times ..."); looks at
    // most once a kLookMs unless all.
    std::vector<std::string> TakeEnded(bool all = false);

private:
    struct TWindow {
        std::string Name;
        int64_t Start = 0;
        int Written = 0;
        int64_t LeftOut = 0;
    };
    // The window's count line, if any.
    static void End(const TWindow& window, std::vector<std::string>& lines);

    std::mutex mutex_;
    std::unordered_map<std::string, TWindow> windows_;
    std::vector<std::string> ended_;  // count lines of windows ended by a new one of their account
    int64_t nextLook_ = 0;
};
