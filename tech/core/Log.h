#pragma once
// The server's log: numbered, time-stamped lines written from any thread, or nothing at all.
// Writing never raises and never disturbs the caller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tech/core/Streams.h"

// Local wall-clock time as days since 1899-12-30.
using TLogClock = std::function<TDateTime()>;
TDateTime LocalNow();

class TLog {
public:
    static constexpr char kMessage = ' ';
    static constexpr char kError = '!';

    // clock stamps the entries; the local wall-clock time when empty.
    explicit TLog(TLogClock clock = {});
    virtual ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    void AddMessage(const std::string& message);           // kind " "
    void AddExceptionMessage(const std::string& message);  // kind "!"
    // Serialises DoWrite with the log's lock.
    void WriteEntry(const std::string& message, char kind, TDateTime time);

protected:
    virtual void DoWrite(const std::string& message, char kind, TDateTime time) = 0;

private:
    std::mutex lock_;
    TLogClock clock_;
};

// Accepts entries and writes nothing.
class TNullLog : public TLog {
public:
    using TLog::TLog;

protected:
    void DoWrite(const std::string& message, char kind, TDateTime time) override;
};

class TFileLog : public TLog {
public:
    // Append false creates or truncates the file; true continues at its end, after a line of
    // 80 "-" when the file already holds data. Raises "Can't create log file "%s".".
    TFileLog(const std::string& fileName, bool append, TLogClock clock = {});
    ~TFileLog() override;

    const std::string& FileName() const { return fileName_; }
    // Number of the last entry (counted also when writing it failed).
    int32_t LineCounter() const { return static_cast<int32_t>(counter_); }

protected:
    void DoWrite(const std::string& message, char kind, TDateTime time) override;

private:
    std::string fileName_;
    int fd_ = -1;
    std::atomic<uint32_t> counter_ = 0;  // read by LineCounter without the lock
};

// Writes text plus CR LF with one write; true when every byte was written.
bool WriteFileLine(int handle, const std::string& text);

// "%11d %s %s %s": counter, kind, time as "yyyy-mm-dd hh:nn:ss", and the message cut to 500
// characters with every character below code 32 replaced by a blank.
std::string FormatLogLine(int32_t counter, char kind, TDateTime time, const std::string& message);
std::string FormatLogTime(TDateTime time);
