#pragma once
// The script engine that script modifiers use, registered as "oxPascalScriptVM": our own
// interpreter of the Pascal subset that scripts are written in. Compiling gives an immutable
// program that may run many times, on any thread; every run starts with fresh globals and
// returns them as variables.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ScriptVars.h"
#include "mod/oxelScript/ScriptExecutor.h"
#include "mod/oxelScript/ScriptProgram.h"

class ToxCompiledPascalScript : public ToxCompiledScript {
    OX_CLASS(ToxCompiledPascalScript, ToxCompiledScript);

public:
    ToxCompiledPascalScript() = default;
    explicit ToxCompiledPascalScript(std::shared_ptr<const oxscript::TScriptProgram> program)
        : program_(std::move(program))
    {}

    // The compiled form; it also names the global variables, in declaration order.
    const oxscript::TScriptProgram& GetProgram() const;

private:
    std::shared_ptr<const oxscript::TScriptProgram> program_;
};

class ToxPascalScriptVM : public ToxScriptVM {
    OX_CLASS(ToxPascalScriptVM, ToxScriptVM);

public:
    // A line holding the character #0 raises "Недопустимый символ в тексте сценария."; a
    // script that does not compile raises "Ошибка компиляции сценария:\r\n" and the error.
    std::unique_ptr<ToxCompiledScript>
    Compile(const std::vector<std::string>& script) const override;
    // A failed run raises "Ошибка выполнения сценария:\r\n" and the error. Integers, Booleans
    // (as 0 and 1), reals, strings and characters are returned; arrays and records are not.
    void Execute(const ToxCompiledScript& compiled, ToxVarList& vars) const override;

    // The same with other limits (tests, benchmarks).
    static void ExecuteWithLimits(const ToxCompiledScript& compiled, ToxVarList& vars,
                                  const oxscript::TScriptLimits& limits);
};
