/*
 * Limits log lines with one window per account, which starts at the account's first logon rather
 * than at fixed clock times. Admit counts each logon as written or left out; finished counts
 * gather in ended_ until TakeEnded moves them to the caller.
 */
#include "kernel/LogonLines.h"

#include <utility>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

bool TLogonLines::Admit(const std::string& account, const std::string& name)
{
    const std::lock_guard lock(mutex_);
    const int64_t now = TClock::NowMs();
    TWindow& window = windows_[account];
    if (window.Written > 0 && now - window.Start >= kWindowMs) {
        // Queued before the reset, which would lose LeftOut; the zeroed Written then opens a new
        // window below.
        End(window, ended_);
        window = {};
    }
    if (window.Written == 0) {
        window.Name = name;
        window.Start = now;
    }
    if (window.Written < kLinesPerAccount) {
        ++window.Written;
        return true;
    }
    ++window.LeftOut;
    return false;
}

std::vector<std::string> TLogonLines::TakeEnded(bool all)
{
    const std::lock_guard lock(mutex_);
    const int64_t now = TClock::NowMs();
    if (all || now >= nextLook_) {
        nextLook_ = now + kLookMs;
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (!all && now - it->second.Start < kWindowMs) {
                ++it;
                continue;
            }
            End(it->second, ended_);
            it = windows_.erase(it);
        }
    }
    return std::exchange(ended_, {});
}

void TLogonLines::End(const TWindow& window, std::vector<std::string>& lines)
{
    // Of 8 logons in one window 5 are written, so the line reports 3 more; with none left out
    // there is no line.
    if (window.LeftOut > 0)
        lines.push_back(Format("Logon: \"%s\" %lld more times in %lld s, not written one by one.",
                               window.Name.c_str(), static_cast<long long>(window.LeftOut),
                               static_cast<long long>(kWindowMs / 1000)));
}
