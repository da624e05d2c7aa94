#pragma once
// A stand-in for the script engine, registered under the engine's name so that the script
// modifier can be tested without the interpreter. A script is one variable per line,
// "name:i:value", "name:r:value" or "name:s:value"; a line "fail" makes the run fail and a
// line "broken" makes compiling fail. Compilations and runs are counted.

#include <atomic>

#include "mod/oxelBase/ScriptVars.h"

namespace probe {

class ToxCompiledProbeScript : public ToxCompiledScript {
    OX_CLASS(ToxCompiledProbeScript, ToxCompiledScript);

public:
    std::vector<std::string> Lines;
};

// The name must be the engine's registry name.
class ToxPascalScriptVM : public ToxScriptVM {
    OX_CLASS(ToxPascalScriptVM, ToxScriptVM);

public:
    std::unique_ptr<ToxCompiledScript>
    Compile(const std::vector<std::string>& script) const override;
    void Execute(const ToxCompiledScript& compiled, ToxVarList& vars) const override;

    static inline std::atomic<int> Compiles = 0;
    static inline std::atomic<int> Runs = 0;
};

}  // namespace probe
