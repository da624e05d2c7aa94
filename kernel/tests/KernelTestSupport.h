#pragma once
// Throw-away folders, a log that keeps its lines, and a kernel with its hub and the
// in-process receiver for the kernel tests.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tech/core/Log.h"
#include "tech/core/Streams.h"
#include "testing/TempDir.h"

inline void WriteTextFile(const std::string& name, const std::string& text)
{
    TFileStream file(name, TFileStream::fmCreate);
    WriteStreamRawString(file, text);
}

inline std::string ReadTextFile(const std::string& name)
{
    TFileStream file(name, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}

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
