#pragma once
// A log that keeps its lines, for tests that check what was logged.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tech/core/Log.h"

// Keeps every line as its kind (" " or "!") followed by the message.
class TMemoryLog : public TLog {
public:
    std::vector<std::string> Lines()
    {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    bool Contains(const std::string& line)
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int Count(const std::string& line)
    {
        const auto lines = Lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

protected:
    void DoWrite(const std::string& message, char kind, TDateTime /*time*/) override
    {
        std::lock_guard guard(mutex_);
        lines_.push_back(std::string(1, kind) + message);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
