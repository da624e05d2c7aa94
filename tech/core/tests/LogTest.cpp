/*
 * Checks the exact layout of log lines and the way TFileLog writes them to disk: numbering,
 * appending, failed writes and several writers at once. The file tests write through a TFileLog
 * and read the file back with Content(). A clock fixed at 45000.5 makes the expected texts exact,
 * and the test with many threads rebuilds each line with FormatLogLine to compare it with the
 * file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <cctype>
#include <cstdio>
#include <set>
#include <thread>

#include "tech/core/Log.h"
#include "testing/TempDir.h"

namespace {

// Dates as days since 1899-12-30 (e.g. 45000.5 is 2023-03-15 12:00:00, as Python's
// datetime(1899, 12, 30) + timedelta(days=45000.5) confirms).
TEST(LogFormat, LineLayout)
{
    struct Case {
        // The largest value has ten digits, so the width of 11 still leaves a blank before it.
        int32_t counter;
        char kind;
        TDateTime time;
        std::string message;
        std::string expected;
    };
    // 497 is the limit of 500 less the three dots.
    const std::string a497(497, 'a');
    // These 497 letters take 994 bytes in UTF-8, so a limit counted in bytes would cut this text
    // much earlier.
    std::string ya497;
    for (int i = 0; i < 497; ++i)
        ya497 += "я";
    // The fraction of 45366.7654 is 66130.56 seconds, or 18:22:10.56, and prints as :10.
    // 45000.9999999999 is less than a millisecond short of midnight, so the rounding carries it
    // into the next day.
    const Case cases[] = {
        // counter right-aligned in 11 characters, kind, time, message
        {1, ' ', 45000.5, "Started", "          1   2023-03-15 12:00:00 Started"},
        {42, '!', 45000.5, "Failed", "         42 ! 2023-03-15 12:00:00 Failed"},
        {2147483647, ' ', 0, "x", " 2147483647   1899-12-30 00:00:00 x"},
        {12345678, ' ', 36526.25, "", "   12345678   2000-01-01 06:00:00 "},
        // seconds are cut after rounding to milliseconds
        {1, ' ', 45366.7654, "t", "          1   2024-03-15 18:22:10 t"},
        {1, ' ', 45000.9999999999, "t", "          1   2023-03-16 00:00:00 t"},
        // control characters become blanks, the line stays one line
        {1, ' ', 0, "a\r\nb\tc\x01", "          1   1899-12-30 00:00:00 a  b c "},
        // 500 characters stay, 501 are cut to 497 and "..."; characters, not bytes
        {1, ' ', 0, std::string(500, 'a'),
         "          1   1899-12-30 00:00:00 " + std::string(500, 'a')},
        {1, ' ', 0, a497 + "bcde", "          1   1899-12-30 00:00:00 " + a497 + "..."},
        {1, ' ', 0, ya497 + "юююю", "          1   1899-12-30 00:00:00 " + ya497 + "..."},
        {1, ' ', 0, a497.substr(1) + ".bcde",
         "          1   1899-12-30 00:00:00 " + a497.substr(1) + "..."},
        // the cut comes before the blanking: a line break past 497 is simply dropped
        {1, ' ', 0, a497 + "\r\nxx", "          1   1899-12-30 00:00:00 " + a497 + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatLogLine(c.counter, c.kind, c.time, c.message), c.expected)
            << c.message.substr(0, 20);
}

// GoogleTest builds a new fixture object for each test, so tests do not share the folder or the
// log in it.
class TempDir : public testing::Test {
protected:
    std::string Path() const { return dir_.File("server.log"); }
    // Opens the file anew on each call, so it returns what has reached the file by then, even
    // while a log is still open.
    std::string Content() const
    {
        TFileStream f(Path(), TFileStream::fmOpenRead);
        return ReadStreamTail(f);
    }
    TTempDir dir_;
};

using FileLog = TempDir;

TEST_F(FileLog, NumberingAppendAndSeparator)
{
    const TLogClock clock = [] { return 45000.5; };
    {
        // With false the log starts from an empty file, with true it appends. The inner scope
        // destroys the log before the file is read.
        TFileLog log(Path(), false, clock);
        log.AddMessage("one");
        log.AddExceptionMessage("two");
        // Ordinary and exception messages share one counter.
        EXPECT_EQ(log.LineCounter(), 2);
    }
    const std::string first = "          1   2023-03-15 12:00:00 one\r\n"
                              "          2 ! 2023-03-15 12:00:00 two\r\n";
    EXPECT_EQ(Content(), first);

    {
        TFileLog log(Path(), true, clock);  // non-empty: separator, numbering starts again
        log.AddMessage("three");
    }
    EXPECT_EQ(Content(), first + std::string(80, '-') + "\r\n" +
                             "          1   2023-03-15 12:00:00 three\r\n");

    {
        TFileLog log(Path(), false, clock);  // truncates
    }
    EXPECT_EQ(Content(), "");
    {
        TFileLog log(Path(), true, clock);  // empty: no separator
        log.AddMessage("four");
    }
    EXPECT_EQ(Content(), "          1   2023-03-15 12:00:00 four\r\n");

    EXPECT_THROW(
        {
            try {
                TFileLog bad(dir_.Path() + "/missing/x.log", false);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(),
                          "Can't create log file \"" + dir_.Path() + "/missing/x.log\".");
                // Thrown again so that EXPECT_THROW sees it; otherwise the check would report that
                // nothing was thrown.
                throw;
            }
        },
        Exception);
}

TEST_F(FileLog, WriteFailuresAreSwallowedAndStillCounted)
{
    // On Linux every write to /dev/full fails for lack of space, so both messages are lost while
    // the counter still reaches 2.
    TFileLog full("/dev/full", false);
    full.AddMessage("lost");
    full.AddExceptionMessage("lost too");
    EXPECT_EQ(full.LineCounter(), 2);

    TNullLog null;
    null.AddMessage("nothing");
    null.WriteEntry("nothing", '!', 0);

    // The default clock stamps the current local time.
    TFileLog log(Path(), false);
    log.AddMessage("now");
    // The log is still open here, so the line must reach the file without waiting for the log to
    // close.
    const std::string line = Content();
    // 14 characters hold the counter and the kind with their blanks, 19 the time, and 6 the blank,
    // "now" and CR LF.
    ASSERT_EQ(line.size(), 14 + 19 + 6u) << line;
    EXPECT_EQ(line.substr(0, 14), "          1   ");
    const std::string time = line.substr(14, 19);
    // The current time is not known in advance, so only its shape is checked: d stands for a
    // digit, other characters for themselves.
    const char* layout = "dddd-dd-dd dd:dd:dd";
    for (size_t i = 0; i < time.size(); ++i)
        EXPECT_TRUE(layout[i] == 'd' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                                     : time[i] == layout[i])
            << time;
    EXPECT_EQ(line.substr(33), " now\r\n");
}

TEST_F(FileLog, EightWritersNeverInterleave)
{
    constexpr int kThreads = 8, kLines = 250;
    {
        TFileLog log(Path(), false, [] { return 45000.5; });
        // Declared after log and so destroyed before it. Futures from std::async wait for their
        // task when destroyed, so no writer outlives the log it refers to, even if an ASSERT
        // leaves the test early.
        std::vector<std::future<void>> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.push_back(std::async(std::launch::async, [&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log.AddMessage(
                        Format("writer %d line %d %s", t, i, std::string(60, 'x').c_str()));
            }));
        // One deadline covers both the watching loop and the waits for the writers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The counter may be watched from another thread while the writers run.
        int32_t last = 0;
        while (last < kThreads * kLines && std::chrono::steady_clock::now() < deadline) {
            const int32_t now = log.LineCounter();
            ASSERT_GE(now, last);
            last = now;
            std::this_thread::yield();
        }
        for (auto& w : writers)
            ASSERT_EQ(w.wait_until(deadline), std::future_status::ready);
        EXPECT_EQ(log.LineCounter(), kThreads * kLines);
    }
    const std::string content = Content();
    std::set<std::string> seen;
    size_t pos = 0;
    // Numbers must rise by one in file order, but which writer gets which number is left open, so
    // writer and index are read from the line itself.
    int expected = 1;
    while (pos < content.size()) {
        const size_t end = content.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string text = content.substr(pos, end - pos);
        int counter = 0, writer = -1, index = -1;
        // A blank in the sscanf format matches any run of blanks, so the blank kind column needs
        // no conversion of its own.
        ASSERT_EQ(std::sscanf(text.c_str(), "%d 2023-03-15 12:00:00 writer %d line %d", &counter,
                              &writer, &index),
                  3)
            << text;
        // The whole line must be exactly the one formatted for that entry.
        EXPECT_EQ(text, FormatLogLine(expected, ' ', 45000.5,
                                      Format("writer %d line %d %s", writer, index,
                                             std::string(60, 'x').c_str())));
        ++expected;
        seen.insert(Format("%d/%d", writer, index));
        pos = end + 2;
    }
    EXPECT_EQ(expected - 1, kThreads * kLines);
    // 2000 lines with 2000 different writer and index pairs mean that no entry was lost or written
    // twice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
