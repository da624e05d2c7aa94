#pragma once
// Runs a compiled script: fresh global variables on every run, a register stack per bank,
// and limits on time, statements, memory, string and array lengths and call depth. Every
// limit ends the run with a run-time error; nothing a script does can stop the process.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mod/oxelScript/ScriptProgram.h"
#include "tech/core/Exceptions.h"

namespace oxscript {

// A run that failed; the message is "[Runtime error] (line:column): text".
class EScriptRuntimeError : public Exception {
public:
    using Exception::Exception;
};

// Raised inside a run without a position; the executor adds the position of the statement.
[[noreturn]] void RaiseRuntime(const std::string& text);

struct TScriptLimits {
    int64_t TimeLimitMs = 5000;
    // Statements executed and loop turns, one step each. A second bound that does not depend
    // on the clock; by default far enough that the time limit ends a runaway loop first.
    int64_t MaxSteps = 50'000'000'000;
    // Bytes of the run's variables, registers, strings and arrays.
    int64_t MaxMemory = 64 << 20;
    int64_t MaxStringLength = 4 << 20;  // characters
    int64_t MaxArrayLength = 4 << 20;   // elements
    int32_t MaxCallDepth = 10000;
    // Milliseconds of a monotonic clock; the steady clock when empty.
    std::function<int64_t()> Clock;
};

// The limit messages.
extern const char kTimeLimitText[];
extern const char kStepLimitText[];
extern const char kMemoryLimitText[];
extern const char kStringLimitText[];
extern const char kArrayLimitText[];
extern const char kCallDepthLimitText[];

// A global variable's value after a run.
struct TScriptValue {
    std::string Name;
    TExportKind Kind = TExportKind::Integer;
    int64_t Int = 0;
    double Real = 0.0;
    std::string Str;  // strings and characters, UTF-8
};

// Runs the program and appends its exported globals, in declaration order, to values.
void RunScript(const TScriptProgram& program, const TScriptLimits& limits,
               std::vector<TScriptValue>& values);

// What system routines see of the run.
class TScriptRun;
class TSystemContext {
public:
    explicit TSystemContext(TScriptRun& run) : run_(run) {}
    // Long operations pay for their length so the clock is read often enough.
    void ChargeWork(int64_t characters);
    void CheckStringLength(int64_t length) const;

private:
    TScriptRun& run_;
};

std::string ScriptStringToUtf8(const TScriptString& s);
TScriptString Utf8ToScriptString(std::string_view s);

}  // namespace oxscript
