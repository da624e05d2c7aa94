/*
 * Turns messages into numbered, timestamped single lines and appends them to a file. AddMessage
 * and AddExceptionMessage take the time from the clock, or from LocalNow when none was given, and
 * pass it to WriteEntry, which holds the lock around the virtual DoWrite. The time is taken before
 * the lock, so entries from several threads may stand slightly out of time order. Failures while
 * logging are swallowed; only opening a file log raises.
 */
#include "tech/core/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"

namespace {

constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 as days since 1899-12-30
constexpr int64_t kMsPerDay = 86400000;
constexpr int kMaxMessageChars = 500;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 y becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections remove the leap days before dividing by 365: doe 135080 gives (135080 - 92 +
    // 3 - 0) / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

[[noreturn]] void RaiseSystemError(int code)
{
    throw Exception(Format("System Error. Code: %d.\n%s", code, std::strerror(code)));
}

}  // namespace

TDateTime LocalNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // The local calendar fields are counted as they stand, so the result is the wall clock's
    // reading: 1970-01-01 06:00 local time gives 25569.25.
    const int64_t days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                           static_cast<double>(ts.tv_nsec) / 1e9;
    return static_cast<double>(days + kUnixEpochDays) + seconds / 86400.0;
}

std::string FormatLogTime(TDateTime time)
{
    // As the platform decodes dates: the day is the integer part, the time of day the
    // fraction's magnitude rounded to milliseconds.
    if (!std::isfinite(time) || std::fabs(time) > 3e6)
        time = 0;
    // For -1.25 the day is -1 and the time a quarter day, which gives 1899-12-29 06:00:00.
    int64_t day = static_cast<int64_t>(std::trunc(time));
    int64_t ms = std::llround(std::fabs(time - static_cast<double>(day)) * kMsPerDay);
    // Rounding can reach a full day, which would print as 24:00:00; it becomes midnight of the
    // next day.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++day;
    }
    int64_t y = 0;
    int m = 0, d = 0;
    CivilFromDays(day - kUnixEpochDays, y, m, d);
    const int64_t secs = ms / 1000;
    return Format("%04lld-%02d-%02d %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
}

std::string FormatLogLine(int32_t counter, char kind, TDateTime time, const std::string& message)
{
    std::string text = TruncateWithEllipsis(message, kMaxMessageChars);
    // Bytes below 32 never occur inside a multi-byte UTF-8 sequence.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return Format("%11d %c %s %s", counter, kind, FormatLogTime(time).c_str(), text.c_str());
}

// Sends the line in a single write and retries only when a signal interrupted it. A partial write
// returns false and is not continued.
bool WriteFileLine(int handle, const std::string& text)
{
    const std::string line = text + "\r\n";
    ssize_t written;
    do
        written = ::write(handle, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(line.size());
}

// ---- TLog

TLog::TLog(TLogClock clock) : clock_(std::move(clock)) {}

TLog::~TLog() = default;

void TLog::AddMessage(const std::string& message)
{
    try {
        WriteEntry(message, kMessage, clock_ ? clock_() : LocalNow());
    } catch (...) {
        // the log never disturbs its caller
    }
}

void TLog::AddExceptionMessage(const std::string& message)
{
    try {
        WriteEntry(message, kError, clock_ ? clock_() : LocalNow());
    } catch (...) {}
}

void TLog::WriteEntry(const std::string& message, char kind, TDateTime time)
{
    std::lock_guard guard(lock_);
    DoWrite(message, kind, time);
}

void TNullLog::DoWrite(const std::string&, char, TDateTime) {}

// ---- TFileLog

TFileLog::TFileLog(const std::string& fileName, bool append, TLogClock clock)
    : TLog(std::move(clock)), fileName_(fileName)
{
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC),
                 0644);
    if (fd_ < 0)
        throw Exception(Format("Can't create log file \"%s\".", fileName.c_str()));
    if (!append)
        return;
    int error = 0;
    // The dashed separator is written only when the file already has content. A target that cannot
    // seek, such as a pipe, fails here.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        error = errno;
    } else if (end > 0) {
        // A short write sets no errno, so it is cleared first; a remaining 0 is then reported as
        // EIO.
        errno = 0;
        if (!WriteFileLine(fd_, std::string(80, '-')))
            error = errno ? errno : EIO;
    }
    if (error == 0)
        return;
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor is closed here
    // before raising.
    fd_ = -1;
    RaiseSystemError(error);
}

TFileLog::~TFileLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TFileLog::DoWrite(const std::string& message, char kind, TDateTime time)
{
    // WriteEntry's lock protects the counter; a gap in the numbers shows that an entry was lost.
    ++counter_;  // also when the write below fails
    try {
        WriteFileLine(fd_, FormatLogLine(static_cast<int32_t>(counter_), kind, time, message));
    } catch (...) {
        // out of memory while formatting: the entry is lost, the caller is not disturbed
    }
}
