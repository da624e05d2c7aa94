#pragma once
// A benchmark's server in a child process of its own (the benchmark's program run again in a
// server mode), for rows whose clients take more open files than one process may have beside
// the server's, or that give the server a limit of its own. The child says "port N" once it
// serves ("failed: ..." when it cannot), then answers lines from its parent until its input
// ends: "state" (its connections, the connects in its lobby, its log's lines and error lines),
// "count TEXT" (its log's lines holding TEXT), "line TEXT" (the first of them), "lines
// TEXT" (all of them), "errors" (its log's error lines, each text once with how often) and
// "open N" (how many of N files it can open now). Each answer ends with a line "= ...", and lines
// before it that start with "- " belong to it; anything else the child prints is skipped. The
// parent's side kills the child when done: its database and the engine's shared files are its own.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchChildProcess.h"
#include "tech/core/Log.h"
#include "testing/OpenFiles.h"

// A server's log that keeps its lines, to be counted and searched while the server runs.
class TKeptLog : public TLog {
public:
    int64_t Lines() const { return lines_; }
    int64_t Errors() const { return errors_; }
    // Lines holding text (of those kept: the first kKept).
    int64_t Count(const std::string& text) const
    {
        const std::lock_guard lock(mutex_);
        int64_t n = 0;
        for (const auto& [line, kind] : kept_)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<std::string> All(const std::string& text) const
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        for (const auto& [line, kind] : kept_)
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    std::string First(const std::string& text) const
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [line, kind] : kept_)
            if (line.find(text) != std::string::npos)
                return line;
        return {};
    }
    // Error lines, each text once with how often it came.
    std::map<std::string, int64_t> ErrorTexts() const
    {
        const std::lock_guard lock(mutex_);
        std::map<std::string, int64_t> texts;
        for (const auto& [line, kind] : kept_)
            if (kind == kError)
                ++texts[line];
        return texts;
    }

protected:
    void DoWrite(const std::string& message, char kind, TDateTime /*time*/) override
    {
        ++lines_;
        errors_ += kind == kError ? 1 : 0;
        const std::lock_guard lock(mutex_);
        if (kept_.size() < kKept)
            kept_.emplace_back(message, kind);
    }

private:
    // The log throttles lines about connections, so this many hold a long row's.
    static constexpr size_t kKept = 200000;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, char>> kept_;
    std::atomic<int64_t> lines_{0}, errors_{0};
};

// A log's text on one line of the answers.
inline std::string OneLine(std::string text)
{
    for (char& c : text)
        c = c == '\n' || c == '\r' ? ' ' : c;
    return text;
}

// The child's side: answers the parent's lines until its input ends. connections and lobby
// tell the server's counts now.
inline void AnswerServerParent(const TKeptLog& log, const std::function<int()>& connections,
                               const std::function<int()>& lobby)
{
    for (;;) {
        std::string line;
        try {
            line = TBenchChildProcess::ReadLineFrom(stdin);
        } catch (const std::exception&) {
            return;  // the parent is done
        }
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "state") {
            std::printf("= %d %d %lld %lld\n", connections(), lobby(),
                        static_cast<long long>(log.Lines()), static_cast<long long>(log.Errors()));
        } else if (command == "count") {
            std::printf("= %lld\n", static_cast<long long>(log.Count(argument)));
        } else if (command == "line") {
            std::printf("= %s\n", OneLine(log.First(argument)).c_str());
        } else if (command == "lines") {
            const std::vector<std::string> lines = log.All(argument);
            for (const std::string& each : lines)
                std::printf("- %s\n", OneLine(each).c_str());
            std::printf("= %zu\n", lines.size());
        } else if (command == "errors") {
            int64_t all = 0;
            for (const auto& [text, count] : log.ErrorTexts()) {
                std::printf("- %lld %s\n", static_cast<long long>(count), OneLine(text).c_str());
                all += count;
            }
            std::printf("= %lld\n", static_cast<long long>(all));
        } else if (command == "open") {
            std::printf("= %zu\n", FilesOpenable(static_cast<size_t>(
                                       std::max(0, std::atoi(argument.c_str())))));
        } else {
            std::printf("= unknown\n");
        }
        std::fflush(stdout);
    }
}

// The parent's side.
class TServerChild {
public:
    struct TState {
        int Connections = 0;
        int Lobby = 0;
        int64_t LogLines = 0;
        int64_t Errors = 0;
    };

    // Starts the child with arguments and waits until it serves; raises with what it said when
    // it cannot (the child bounds its own start).
    explicit TServerChild(const std::vector<std::string>& arguments) : child_(arguments)
    {
        for (;;) {
            const std::string line = child_.ReadLine();
            if (line.rfind("port ", 0) == 0) {
                port_ = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
                return;
            }
            if (line.rfind("failed", 0) == 0)
                throw std::runtime_error("the server child " + line);
        }
    }

    uint16_t Port() const { return port_; }
    TState State()
    {
        TState s;
        long long lines = 0, errors = 0;
        std::sscanf(Ask("state").c_str(), "%d %d %lld %lld", &s.Connections, &s.Lobby, &lines,
                    &errors);
        s.LogLines = lines;
        s.Errors = errors;
        return s;
    }
    int64_t Count(const std::string& text) { return std::atoll(Ask("count " + text).c_str()); }
    std::string FirstLine(const std::string& text) { return Ask("line " + text); }
    // Its error lines, each text once with how often it came.
    std::vector<std::string> ErrorTexts()
    {
        std::vector<std::string> texts;
        Ask("errors", &texts);
        return texts;
    }
    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        Ask("lines " + text, &lines);
        return lines;
    }
    int CanOpen(int files) { return std::atoi(Ask("open " + std::to_string(files)).c_str()); }

private:
    std::string Ask(const std::string& command, std::vector<std::string>* items = nullptr)
    {
        child_.WriteLine(command);
        for (;;) {
            const std::string line = child_.ReadLine();
            if (line.rfind("= ", 0) == 0)
                return line.substr(2);
            if (items && line.rfind("- ", 0) == 0)
                items->push_back(line.substr(2));
        }
    }

    TBenchChildProcess child_;
    uint16_t port_ = 0;
};
