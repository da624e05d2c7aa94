/*
 * Runs small system programs through ExecuteWithPipes and checks their output, exit codes and
 * errors, and that a failure leaves no descriptor or child behind; then it loads libraries and
 * runs recorded init steps. Most process tests go through RunChild, which wraps strings in memory
 * streams; those that need a stream at an offset or with a fault call ExecuteWithPipes themselves.
 * The module tests work on state shared by the whole process, the packages flag and the list of
 * init steps, and have to leave both as they found them.
 */
#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/tests/CoreTestSupport.h"
#include "testing/ExceptionMessage.h"
#include "testing/RandomBytes.h"
#include "tech/core/tests/StreamsTestStreams.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace {

// The exit code is 128 plus the signal number when a signal ended the child. The output holds
// standard output only.
struct RunResult {
    int exitCode;
    std::string output;
};

// The default limit of 10 seconds keeps a child that hangs from blocking the whole test run.
// Exceptions pass through, so callers can wrap the call in MessageOf.
RunResult RunChild(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = {}, int timeoutMs = 10000)
{
    TFastStringStream in(input);
    TFastMemoryStream out;
    const int code = ExecuteWithPipes(program, args, in, out, timeoutMs);
    return {code, out.ToString()};
}

// An output that takes limit bytes and then fails, like a full disk.
class TLimitedOutput : public TStream {
public:
    explicit TLimitedOutput(int64_t limit) : limit_(limit) {}
    int32_t Read(void*, int32_t) override { return 0; }
    // The limit is checked before a block is taken, not against its size, so the block that
    // crosses the limit is still accepted whole. With a limit of 100000 and blocks of 65536 bytes,
    // two are taken and the third gets 0.
    int32_t Write(const void*, int32_t count) override
    {
        if (written_ >= limit_)
            return 0;
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t, int) override { return written_; }

private:
    int64_t limit_;
    int64_t written_ = 0;
};

// True when this process has no child left, running or unreaped.
bool NoChildLeft()
{
    int status = 0;
    // With WNOHANG, waitpid gives 0 while a child still runs and a process id for one that had
    // ended unreaped; only -1 with ECHILD means that there is none.
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(SysUtilsProcess, OneMebibyteThroughCatComesBackWhole)
{
    // The data is much larger than a pipe holds, so the caller has to read while it writes.
    // Writing everything first would block both sides: cat on its full output and the caller on
    // its full input.
    const std::string data = RandomBytes(1 << 20, 7);
    const RunResult r = RunChild("cat", {}, data);
    EXPECT_EQ(r.exitCode, 0);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not a mebibyte of bytes.
    EXPECT_TRUE(r.output == data) << "got " << r.output.size() << " bytes";
}

TEST(SysUtilsProcess, InputIsFedFromItsPositionAndAnEmptyInputEndsAtOnce)
{
    TFastStringStream in(std::string("skip-this|payload"));
    // Skips the ten bytes of "skip-this|", so a helper that rewound the stream would be caught.
    in.Seek(10, soBeginning);
    TFastMemoryStream out;
    EXPECT_EQ(ExecuteWithPipes("cat", {}, in, out, 10000), 0);
    EXPECT_EQ(out.ToString(), "payload");

    // cat ends only when its input is closed, so an empty input that was left open would run into
    // the time limit.
    EXPECT_EQ(RunChild("cat", {}).output, "");
    const RunResult printed = RunChild("printf", {"%s-%s", "a", "b"});
    EXPECT_EQ(printed.exitCode, 0);
    EXPECT_EQ(printed.output, "a-b");
}

TEST(SysUtilsProcess, ArgumentsStayLiteralWithoutAShell)
{
    const std::string marker =
        fs::temp_directory_path() / ("oxmarker-" + std::to_string(::getpid()));
    // A marker left by an earlier run would make the last check fail for no reason.
    fs::remove(marker);
    const std::vector<std::string> args = {
        "; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`", "a b", "*", ""};
    std::vector<std::string> printfArgs = {"[%s]"};
    printfArgs.insert(printfArgs.end(), args.begin(), args.end());
    // printf repeats its format for each argument, so every argument shows up in its own brackets,
    // the empty one as "[]". A shell would have run the commands, expanded the star and split "a
    // b".
    const RunResult literal = RunChild("printf", printfArgs);
    std::string expected;
    for (const std::string& a : args)
        expected += "[" + a + "]";
    EXPECT_EQ(literal.output, expected);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(SysUtilsProcess, ExitCodesAndSignalsAreReported)
{
    EXPECT_EQ(RunChild("true", {}).exitCode, 0);
    EXPECT_EQ(RunChild("false", {}).exitCode, 1);
    EXPECT_EQ(RunChild("/bin/sh", {"-c", "exit 7"}).exitCode, 7);
    EXPECT_EQ(RunChild("/bin/sh", {"-c", "kill -TERM $$"}).exitCode, 128 + SIGTERM);
    // Standard error is not collected.
    EXPECT_EQ(RunChild("/bin/sh", {"-c", "echo err >&2; echo out"}).output, "out\n");
}

TEST(SysUtilsProcess, AChildThatStopsReadingDoesNotHurtTheCaller)
{
    // head leaves after 10 bytes of 4 MiB. Writing on then fails with EPIPE and raises SIGPIPE,
    // whose default action ends the process, so the caller must survive both and still report the
    // child's own exit code.
    const RunResult r = RunChild("/bin/sh", {"-c", "head -c 10"}, RandomBytes(4 << 20, 3));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.size(), 10u);
    EXPECT_EQ(RunChild("true", {}, RandomBytes(4 << 20, 4)).exitCode, 0);
}

TEST(SysUtilsProcess, TimeOutKillsTheChild)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([] { RunChild("sleep", {"30"}, {}, 200); }),
              "The program \"sleep\" did not finish within 200 ms.");
    // Far less than the 30 seconds of sleep, so the child can't have been waited for to its
    // natural end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SysUtilsProcess, AFailingOutputStopsTheChildAndLeavesNothingOpen)
{
    const int before = OpenDescriptorCount();
    TFastStringStream in(std::string{});
    // yes never stops by itself, so only the refused write can end this run before the time limit.
    TLimitedOutput out(100000);
    EXPECT_THROW(ExecuteWithPipes("yes", {}, in, out, 10000), EWriteError);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// The child must not see a read error as the end of its input: it would run on part of the
// data and end normally.
TEST(SysUtilsProcess, AFailingInputRaisesAndLeavesNoChildBehind)
{
    const std::string data = RandomBytes(300000, 5);
    // Each limit is below the 300000 bytes of data, so the input fails before its end; 0 makes the
    // very first read fail.
    for (int64_t limit : {0, 1000, 65536, 200000}) {
        const int before = OpenDescriptorCount();
        streams_test::TFailingStream in(data, limit);  // then -1
        TFastMemoryStream out;
        try {
            ExecuteWithPipes("cat", {}, in, out, 10000);
            ADD_FAILURE() << "no error after " << limit << " bytes";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Can't read the input for the program \"cat\".") << limit;
        }
        EXPECT_EQ(OpenDescriptorCount(), before) << limit;
        EXPECT_TRUE(NoChildLeft()) << limit;
    }
}

TEST(SysUtilsProcess, AMissingProgramIsReported)
{
    // By path and searched in PATH; no child is left behind either way.
    for (const char* program : {"/nonexistent/program", "no-such-program-anywhere"}) {
        EXPECT_EQ(MessageOf([&] { RunChild(program, {}); }), "CreateProcess failed.") << program;
        EXPECT_TRUE(NoChildLeft()) << program;
    }
}

TEST(SysUtilsModules, LoadingModules)
{
    const std::string message = MessageOf([] { SafeLoadPackage("/nonexistent/libmissing.so"); });
    // rfind with position 0 tests for a prefix. The text after it is left open, since the reason
    // may be worded differently on each system.
    EXPECT_EQ(message.rfind("Ошибка при загрузке модуля \"/nonexistent/libmissing.so\": ", 0), 0u)
        << message;
    EXPECT_NE(message.find("libmissing.so"), std::string::npos);

    // A library that records no init steps loads as it is.
    TModuleHandle module = SafeLoadPackage("libz.so.1");
    EXPECT_NE(module, nullptr);
    UnloadPackage(module);

    // Unlike SafeLoadPackage, this reports a failure by a null handle and raises nothing.
    EXPECT_EQ(LoadLibraryQuietly("/nonexistent/libmissing.so", RTLD_NOW), nullptr);
    TModuleHandle quiet = LoadLibraryQuietly("libz.so.1", RTLD_NOW);
    EXPECT_NE(quiet, nullptr);
    UnloadPackage(quiet);
}

TEST(SysUtilsModules, TheProgramStatesWhetherItRunsOnModuleLibraries)
{
    // Every library here is shared, yet the program links each one it needs.
    EXPECT_FALSE(UsingPackages());
    SetUsingPackages(true);
    EXPECT_TRUE(UsingPackages());
    // The flag belongs to the process, so it is set back for the tests that follow.
    SetUsingPackages(false);
    EXPECT_FALSE(UsingPackages());
}

TEST(SysUtilsModules, InitStepsRunOnceInTheOrderRecordedAndAFailureDropsTheRest)
{
    std::vector<int> ran;
    RecordModuleInitStep([&] { ran.push_back(1); });
    RecordModuleInitStep([&] { ran.push_back(2); });
    InitLinkedModules();
    // The second call must add nothing: steps that have run are no longer recorded.
    InitLinkedModules();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    RecordModuleInitStep([&] { ran.push_back(3); });
    RecordModuleInitStep([] { throw Exception("Регистрация не удалась."); });
    RecordModuleInitStep([&] { ran.push_back(5); });
    EXPECT_EQ(MessageOf([] { InitLinkedModules(); }), "Регистрация не удалась.");
    // The failed step and the one behind it are gone, so 5 never appears. The steps hold a
    // reference to ran, so none may stay recorded once this test returns.
    InitLinkedModules();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(SysUtilsModules, LoadedLibrariesAreFoundByFileNameInAnyLetterCase)
{
    const std::string core = FindLoadedLibrary("LIBTECH_CORE.so");
    // Keeps what follows the last slash. Without a slash rfind gives npos, and npos + 1 is 0, so
    // the whole string is compared.
    EXPECT_EQ(core.substr(core.rfind('/') + 1), "libtech_core.so") << core;
    EXPECT_EQ(FindLoadedLibrary("libnothing-of-that-name.so"), "");
    EXPECT_EQ(FindLoadedLibrary(""), "") << "the program itself has no name here";
}

}  // namespace
