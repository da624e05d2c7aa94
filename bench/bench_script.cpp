// Speed of the script engine: an integer loop, a string-building loop and a recursive
// function, each compiled once and run three times (best time kept), with the same integer
// loop written in C++ as an anchor. Statements per second count the statements of the loop
// bodies and of the function; loop turns are not counted.

#include "mod/oxelScript/ScriptCompiler.h"
#include "mod/oxelScript/ScriptExecutor.h"
#include "tech/core/ProcessUtils.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Best wall time of the runs; the globals of the last run go to values.
double RunBest(const oxscript::TScriptProgram& program, std::vector<oxscript::TScriptValue>& values)
{
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        values.clear();
        const auto start = std::chrono::steady_clock::now();
        oxscript::RunScript(program, oxscript::TScriptLimits(), values);
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

double Measure(const char* title, const std::string& source, double statements)
{
    const auto compiled = oxscript::CompileScript(source);
    std::vector<oxscript::TScriptValue> values;
    const double seconds = RunBest(*compiled, values);
    std::printf("%-34s %8.3f s  %10.1f M statements/s   (%s=%s)\n", title, seconds,
                statements / seconds / 1e6, values.empty() ? "-" : values[0].Name.c_str(),
                values.empty()          ? "-"
                : values[0].Str.empty() ? std::to_string(values[0].Int).c_str()
                                        : std::to_string(values[0].Str.size()).c_str());
    return seconds;
}

// The same integer loop in C++: 32-bit wrapping additions, kept from being folded away.
double NativeLoop(int32_t n, int32_t& result)
{
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        uint32_t s = 0;
        for (int32_t i = 1; i <= n; ++i) {
            s += static_cast<uint32_t>(i);
            asm volatile("" : "+r"(s));
        }
        result = static_cast<int32_t>(s);
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

}  // namespace

int main()
{
    InitLinkedModules();
    constexpr int32_t kLoop = 10'000'000;
    std::printf("Script engine, one core, best of %d runs\n", kRounds);

    const double script = Measure("integer additions (10M)",
                                  "var s, i: Integer;\nbegin\n  s := 0;\n  for i := 1 to " +
                                      std::to_string(kLoop) + " do\n    s := s + i\nend.",
                                  kLoop);

    Measure("while loop, 2 statements a turn",
            "var s, i: Integer;\nbegin\n  i := 0;\n  while i < 5000000 do begin\n    i := i + 1;\n"
            "    s := s xor i\n  end\nend.",
            2.0 * 5'000'000);

    Measure("array sum (1000 x 10000)",
            "var s: Int64; a: array[0..999] of Integer; i, k: Integer;\nbegin\n"
            "  for i := 0 to 999 do a[i] := i;\n  for k := 1 to 10000 do\n"
            "    for i := 0 to 999 do s := s + a[i]\nend.",
            1000.0 * 10000);

    Measure("string building (1M appends)",
            "var s: String; i: Integer;\nbegin\n  for i := 1 to 1000000 do\n"
            "    s := s + Chr(65 + i mod 26)\nend.",
            1'000'000);

    Measure("string building with IntToStr (1M)",
            "var s: String; i: Integer;\nbegin\n  for i := 1 to 1000000 do\n"
            "    s := s + IntToStr(i mod 10)\nend.",
            1'000'000);

    // Fib(27): 317811 calls, two statements each (the test and one assignment).
    constexpr double kFibCalls = 2.0 * 317811 - 1;
    const double fib = Measure(
        "recursive function (Fib(27))",
        "var x: Integer;\nfunction Fib(n: Integer): Integer;\nbegin\n  if n < 2 then Result := n\n"
        "  else Result := Fib(n - 1) + Fib(n - 2)\nend;\nbegin\n  x := Fib(27)\nend.",
        2 * kFibCalls);
    std::printf("%-34s %8.1f M calls/s\n", "  calls", kFibCalls / fib / 1e6);

    int32_t native = 0;
    const double anchor = NativeLoop(kLoop, native);
    std::printf("%-34s %8.3f s  %10.1f M statements/s   (s=%d)\n", "the same additions in C++",
                anchor, kLoop / anchor / 1e6, native);
    std::printf("script / C++ time for the integer loop: %.1f\n", script / anchor);
    return 0;
}
