// The engine as script modifiers see it: registered by name, compiling lines, running with
// fresh globals, returning the globals of the supported types, and wrapping every failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mod/oxelScript/PascalScriptVM.h"
#include "testing/ExceptionMessage.h"
#include "tech/crypt/SecureRandom.h"

namespace {

// Prefixes expected before compiler and run-time messages. The tests compare them exactly, line
// break included, so a change of wording in the engine must be repeated here.
const char kCompileWrap[] = "Ошибка компиляции сценария:\r\n";
const char kRunWrap[] = "Ошибка выполнения сценария:\r\n";

std::unique_ptr<ToxScriptVM> Engine()
{
    return ToxScriptVM::CreateEngine("oxPascalScriptVM");
}

// Runs the lines and renders the variables as "name:type=value".
std::vector<std::string> RunLines(const std::vector<std::string>& lines)
{
    const auto engine = Engine();
    const auto compiled = engine->Compile(lines);
    ToxVarList vars;
    engine->Execute(*compiled, vars);
    std::vector<std::string> out;
    for (int i = 0; i < vars.GetVarCount(); ++i) {
        const ToxVar& v = vars.GetVars(i);
        // Indexed by GetVarType, so the order string, integer, real must follow the values of that
        // type.
        static const char* const types[] = {"s", "i", "r"};
        out.push_back(v.GetName() + ":" + types[v.GetVarType()] + "=" + v.GetValueText());
    }
    return out;
}

// The cast yields null if the name creates an engine of another class.
TEST(PascalScriptVM, RegisteredUnderTheEngineName)
{
    const auto engine = Engine();
    EXPECT_NE(dynamic_cast<ToxPascalScriptVM*>(engine.get()), nullptr);
}

// Expects the variables in order of declaration, with a Char returned as a string and a Byte as an
// integer. The array and the record are left out as well.
TEST(PascalScriptVM, GlobalsComeBackByType)
{
    // A Boolean is not among the values a question shows: f stays out.
    EXPECT_EQ(
        RunLines({"var", "  r: Real; s: String; c: Char; a: array[1..2] of Integer;",
                  "  rec: record x: Integer; end; i: Integer; b: Byte; f: Boolean;", "begin",
                  "  r := 2.5; s := 'строка'; c := 'Ж'; i := -7; b := 255; f := True", "end."}),
        (std::vector<std::string>{"r:r=2,5", "s:s=строка", "c:s=Ж", "i:i=-7", "b:i=255"}));
    // A script without globals returns an empty list, not an error.
    EXPECT_EQ(RunLines({"begin", "", "end."}), std::vector<std::string>());
    // Reals as the question shows them.
    EXPECT_EQ(RunLines({"var a, b: Double; begin a := 0.1 + 0.2; b := 2.0 end."}),
              (std::vector<std::string>{"a:r=0,3", "b:r=2"}));
}

TEST(PascalScriptVM, RandomComesFromTheSecureGenerator)
{
    const std::string seed = "script seed";
    // Seeds again on every call, so two draws start from the same state and can be compared whole.
    auto draw = [&] {
        SecureRandomSeedForTesting(seed.data(), static_cast<int32_t>(seed.size()));
        return RunLines({"var x, one, zero, neg: Integer; f: Double;",
                         "begin x := Random(10); one := Random(1); zero := Random(0);",
                         "neg := Random(-5); f := RandomFloat end."});
    };
    const std::vector<std::string> first = draw();
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(first.size(), 5u);
    // A bound of 1 leaves only 0 to draw; bounds of zero and below are expected to give 0 as well.
    EXPECT_EQ(first[1], "one:i=0");
    EXPECT_EQ(first[2], "zero:i=0");
    EXPECT_EQ(first[3], "neg:i=0");
    EXPECT_EQ(draw(), first);  // the same seed draws the same values
    // Ends the fixed sequence, so the loop below and later tests do not depend on the seed.
    SecureRandomResetForTesting();

    const auto engine = Engine();
    // The range checks run inside the script: a bad draw calls Error, Execute throws and the test
    // fails, so reaching the end is the real check.
    const auto compiled =
        engine->Compile({"var x: Integer; r: Double; i: Integer;",
                         "begin for i := 1 to 1000 do begin x := Random(10);",
                         "if (x < 0) or (x > 9) then Error('out of range');", "r := RandomFloat;",
                         "if (r < 0) or (r >= 1) then Error('out of range') end end."});
    ToxVarList vars;
    engine->Execute(*compiled, vars);
    EXPECT_EQ(vars.GetVars(0).GetName(), "x");
}

TEST(PascalScriptVM, CompileFailuresAreWrapped)
{
    const auto engine = Engine();
    // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
    // would stop after "x". This message is expected without the compile prefix.
    EXPECT_EQ(MessageOf([&] {
                  engine->Compile({"begin", std::string("x\0y", 3), "end."});
              }),
              "Недопустимый символ в тексте сценария.");
    // Positions are line and column, both from 1: Math starts at column 6 of the first line.
    EXPECT_EQ(MessageOf([&] {
                  engine->Compile({"uses Math;", "begin end."});
              }),
              std::string(kCompileWrap) + "[Error] (1:6): Unit \"Math\" not found.");
    EXPECT_EQ(MessageOf([&] {
                  engine->Compile({"begin", "  x := 1", "end."});
              }),
              std::string(kCompileWrap) + "[Error] (2:3): Unknown identifier 'x'");
}

TEST(PascalScriptVM, RunFailuresAreWrapped)
{
    const auto engine = Engine();
    const auto compiled =
        engine->Compile({"var x: Integer;", "begin", "  x := 1;", "  Error('x');", "end."});
    ToxVarList vars;
    // The list starts with one entry, so the count of 0 after the failure shows both that Execute
    // emptied it and that x, already set to 1, was not returned.
    vars.Add(std::make_unique<ToxVar>());  // emptied first
    EXPECT_EQ(MessageOf([&] { engine->Execute(*compiled, vars); }),
              std::string(kRunWrap) + "[Runtime error] (4:3): x");
    EXPECT_EQ(vars.GetVarCount(), 0);

    // A compiled script of another engine is refused.
    class TForeign : public ToxCompiledScript {};
    TForeign foreign;
    EXPECT_THAT(MessageOf([&] { engine->Execute(foreign, vars); }),
                testing::HasSubstr("Can't convert"));
}

// Globals kept between runs would give 2 and "aa" on the second pass. The script reads both before
// assigning them, so it also relies on their starting as 0 and an empty string.
TEST(PascalScriptVM, OneCompiledScriptRunsManyTimesWithFreshGlobals)
{
    const auto engine = Engine();
    const auto compiled =
        engine->Compile({"var n: Integer; s: String;", "begin n := n + 1; s := s + 'a' end."});
    for (int i = 0; i < 3; ++i) {
        ToxVarList vars;
        engine->Execute(*compiled, vars);
        EXPECT_EQ(vars.GetVars(0).GetValueText(), "1");
        EXPECT_EQ(vars.GetVars(1).GetValueText(), "a");
    }
}

// The engine and the compiled script are shared by all threads, while each has its own variable
// list.
TEST(PascalScriptVM, RunsOnSeveralThreadsAtOnce)
{
    const auto engine = Engine();
    const auto compiled = engine->Compile(
        {"var n: Integer; s: String; i: Integer;",
         "begin for i := 1 to 20000 do begin n := n + i mod 7; if i mod 1000 = 0 then s := s + "
         "IntToStr(i div 1000) end end."});
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock.
    std::vector<std::string> results(4);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            ToxVarList vars;
            engine->Execute(*compiled, vars);
            results[t] = vars.GetVars(0).GetValueText() + " " + vars.GetVars(1).GetValueText();
        });
    for (std::thread& t : threads)
        t.join();
    // 20000 is 2857 full cycles of 7 plus one: each cycle of remainders adds 21, giving 59997, and
    // the last step adds 1. The string is the numbers 1 to 20 joined, one for each thousand steps.
    for (const std::string& r : results)
        EXPECT_EQ(r, "59998 1234567891011121314151617181920");
}

TEST(PascalScriptVM, EndlessLoopEndsAfterTheTimeLimit)
{
    const auto engine = Engine();
    const auto compiled =
        engine->Compile({"var i: Integer;", "begin", "  while True do", "    i := i + 1", "end."});
    ToxVarList vars;
    const auto start = std::chrono::steady_clock::now();
    const std::string message = MessageOf([&] { engine->Execute(*compiled, vars); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Only the start and end of the message are compared, since the position between them depends
    // on where the loop was interrupted.
    EXPECT_THAT(message, testing::StartsWith(kRunWrap));
    EXPECT_THAT(message, testing::EndsWith("Превышено допустимое время выполнения сценария."));
    // The run must last at least five seconds; the upper bound leaves two more for noticing the
    // limit and for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(5000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
}

}  // namespace
