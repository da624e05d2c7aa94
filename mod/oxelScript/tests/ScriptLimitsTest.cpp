// Limits: time, steps, memory, string and array lengths and call depth each end a run with a
// run-time error, and the engine keeps working afterwards.

#include <gtest/gtest.h>

#include <chrono>

#include "mod/oxelScript/ScriptCompiler.h"
#include "mod/oxelScript/tests/ScriptTestUtil.h"

namespace {

using oxscript::TScriptLimits;

// The message without its position.
std::string Tail(const std::string& message)
{
    const size_t at = message.find("): ");
    return at == std::string::npos ? message : message.substr(at + 3);
}

TEST(ScriptLimits, TimeIsMeasuredFromTheStartOfTheRun)
{
    // A clock that moves 100 ms each time it is read: the loop ends after some 50 looks.
    int64_t now = 0;
    int reads = 0;
    TScriptLimits limits;
    limits.Clock = [&] {
        ++reads;
        return now += 100;
    };
    const std::string message =
        RunGlobals("var i: Integer; begin while True do i := i + 1 end.", limits);
    EXPECT_EQ(Tail(message), oxscript::kTimeLimitText);
    EXPECT_GE(reads, 50);
    EXPECT_LE(reads, 53);

    // Work that finishes in time is not cut off.
    now = 0;
    EXPECT_EQ(
        RunGlobals("var i, s: Integer; begin for i := 1 to 100000 do s := s + 1 end.", limits),
        "i=100000 s=100000");
}

TEST(ScriptLimits, WallClockCutsOffARealRun)
{
    TScriptLimits limits;
    limits.TimeLimitMs = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Tail(RunGlobals("begin repeat until False end.", limits)), oxscript::kTimeLimitText);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(ScriptLimits, LongStringWorkReadsTheClockSooner)
{
    // Few statements, each copying a long string: the clock is still read often enough.
    int64_t now = 0;
    TScriptLimits limits;
    limits.Clock = [&] { return now += 1000; };
    const std::string message = RunGlobals(
        "var s, t: String; begin s := StringOfChar('x', 1000000); while True do t := s end.",
        limits);
    EXPECT_EQ(Tail(message), oxscript::kTimeLimitText);
}

TEST(ScriptLimits, LargeVariablesReadTheClockSooner)
{
    // Each call makes and frees a large local array: few steps, much work between them. The
    // clock moves 1 ms a look; were it looked at only every few thousand steps, the script
    // would reach its own count of calls first.
    int64_t now = 0;
    TScriptLimits limits;
    limits.TimeLimitMs = 50;
    limits.Clock = [&] { return ++now; };
    EXPECT_EQ(
        Tail(RunGlobals("var n: Integer;\n"
                        "procedure P; var a: array[1..200000] of String; begin a[1] := 'x' end;\n"
                        "begin while True do begin P; Inc(n); if n > 300 then Error('too many "
                        "calls') end end.",
                        limits)),
        oxscript::kTimeLimitText);
}

TEST(ScriptLimits, StatementBudget)
{
    TScriptLimits limits;
    limits.MaxSteps = 1000;
    // Each turn is a statement and a loop step: 400 turns fit, 600 do not.
    EXPECT_EQ(RunGlobals("var i, s: Integer; begin for i := 1 to 400 do s := s + 1 end.", limits),
              "i=400 s=400");
    EXPECT_EQ(RunGlobals("var i, s: Integer; begin for i := 1 to 600 do s := s + 1 end.", limits),
              std::string("[Runtime error] (1:30): ") + oxscript::kStepLimitText);
    // Empty loops and calls count as well.
    EXPECT_EQ(Tail(RunGlobals("var i: Integer; begin for i := 1 to 100000 do ; end.", limits)),
              oxscript::kStepLimitText);
    EXPECT_EQ(Tail(RunGlobals("procedure P; begin end; var i: Integer; begin while True do P end.",
                              limits)),
              oxscript::kStepLimitText);
}

TEST(ScriptLimits, SizesAreCheckedBeforeAllocating)
{
    const TScriptLimits limits = SmallLimits();
    struct Row {
        const char* source;
        const char* tail;
    };
    const Row rows[] = {
        {"var s: String; begin s := StringOfChar('x', MaxInt) end.", oxscript::kStringLimitText},
        {"var s: String; begin SetLength(s, MaxInt) end.", oxscript::kStringLimitText},
        {"var s: String; begin s := 'x'; while True do s := s + s end.",
         oxscript::kStringLimitText},
        {"var s: String; begin s := StringOfChar('x', 60000); Insert(s, s, 1) end.",
         oxscript::kStringLimitText},
        {"var a: array of Integer; begin SetLength(a, MaxInt) end.", oxscript::kArrayLimitText},
        {"var a: array of Int64; begin SetLength(a, 100001) end.", oxscript::kArrayLimitText},
        // Within each cap, but together beyond the run's memory.
        {"var a: array of String; i: Integer; begin SetLength(a, 1000); for i := 0 to 999 do "
         "a[i] := StringOfChar('x', 90000) end.",
         oxscript::kMemoryLimitText},
        {"var a: array of array of Int64; i: Integer; begin SetLength(a, 1000); for i := 0 to 999 "
         "do SetLength(a[i], 90000) end.",
         oxscript::kMemoryLimitText},
        {"type T = array[1..1000] of Int64; var a: array of T; begin SetLength(a, 10000) end.",
         oxscript::kMemoryLimitText},
        {"function F(n: Integer): Integer; var big: array[1..100000] of Int64; begin "
         "Result := F(n + 1) end; var x: Integer; begin x := F(0) end.",
         oxscript::kMemoryLimitText},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Tail(RunGlobals(row.source, limits)), row.tail) << row.source;
}

TEST(ScriptLimits, CallDepth)
{
    const TScriptLimits limits = SmallLimits();  // 200 frames
    EXPECT_EQ(RunGlobals("var x: Integer; function D(n: Integer): Integer; begin if n = 0 then "
                         "Result := 0 else Result := D(n - 1) + 1 end; begin x := D(190) end.",
                         limits),
              "x=190");
    EXPECT_EQ(RunGlobals("var x: Integer;\nfunction D(n: Integer): Integer;\nbegin\n  Result := "
                         "D(n + 1)\nend;\nbegin x := D(0) end.",
                         limits),
              std::string("[Runtime error] (4:13): ") + oxscript::kCallDepthLimitText);
    // The default depth is far above any script's need but below what the process can hold.
    EXPECT_EQ(Tail(RunGlobals("procedure P; begin P end; begin P end.")),
              oxscript::kCallDepthLimitText);
}

TEST(ScriptLimits, EachRunStartsFreshAndAFailedRunLeavesNothingBehind)
{
    const auto program = oxscript::CompileScript(
        "var n: Integer; s: String; a: array of Integer;\n"
        "begin n := n + 1; s := s + 'x'; SetLength(a, Length(a) + 1); n := n + Length(a);\n"
        "if n > 100 then Error('never') end.");
    for (int run = 0; run < 3; ++run) {
        std::vector<oxscript::TScriptValue> values;
        oxscript::RunScript(*program, TScriptLimits(), values);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].Int, 2);
        EXPECT_EQ(values[1].Str, "x");
    }

    const auto failing = oxscript::CompileScript(
        "var a: array of String; i: Integer; begin SetLength(a, 1000); for i := 0 to 999 do "
        "a[i] := StringOfChar('x', 90000) end.");
    for (int run = 0; run < 3; ++run) {
        std::vector<oxscript::TScriptValue> values;
        EXPECT_THROW(oxscript::RunScript(*failing, SmallLimits(), values),
                     oxscript::EScriptRuntimeError);
        EXPECT_TRUE(values.empty());
    }
    EXPECT_EQ(oxscript::CurrentBudget(), nullptr);
}

}  // namespace
