/*
 * Turns script lines into a compiled program and runs that program into a list of named variables.
 * Compile joins the lines and wraps the resulting program; the run methods cast the wrapper back,
 * execute it and convert the exported values. Compiler and runtime errors are rethrown as
 * Exception with a Russian heading, so callers need to handle one type.
 */
#include "mod/oxelScript/PascalScriptVM.h"

#include "mod/oxelScript/ScriptCompiler.h"
#include "mod/oxelScript/ScriptLexer.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"

OX_REGISTER_CLASS(ToxPascalScriptVM);

const oxscript::TScriptProgram& ToxCompiledPascalScript::GetProgram() const
{
    // A default-constructed object holds no program, so it must not be run or queried.
    OX_ASSERT(program_ != nullptr);
    return *program_;
}

std::unique_ptr<ToxCompiledScript>
ToxPascalScriptVM::Compile(const std::vector<std::string>& script) const
{
    if (StringsContainNullChar(script))
        throw Exception("Недопустимый символ в тексте сценария.");
    const std::string text = JoinStrings(script, "\n");
    try {
        return std::make_unique<ToxCompiledPascalScript>(oxscript::CompileScript(text));
    } catch (const oxscript::EScriptCompileError& e) {
        throw Exception("Ошибка компиляции сценария:\r\n" + e.Message());
    }
}

void ToxPascalScriptVM::Execute(const ToxCompiledScript& compiled, ToxVarList& vars) const
{
    ExecuteWithLimits(compiled, vars, oxscript::TScriptLimits());
}

void ToxPascalScriptVM::ExecuteWithLimits(const ToxCompiledScript& compiled, ToxVarList& vars,
                                          const oxscript::TScriptLimits& limits)
{
    const auto& script = *CastObject<const ToxCompiledPascalScript>(&compiled);
    // Cleared before the run, and filled only after RunScript returns, so a failed run leaves the
    // list empty rather than stale or half filled.
    vars.Clear();
    std::vector<oxscript::TScriptValue> values;
    try {
        oxscript::RunScript(script.GetProgram(), limits, values);
    } catch (const oxscript::EScriptRuntimeError& e) {
        throw Exception("Ошибка выполнения сценария:\r\n" + e.Message());
    }
    for (const oxscript::TScriptValue& value : values) {
        auto var = std::make_unique<ToxVar>();
        var->SetName(value.Name);
        switch (value.Kind) {
        case oxscript::TExportKind::Integer:
            var->SetInt64Value(value.Int);
            break;
        case oxscript::TExportKind::Real:
            var->SetDoubleValue(value.Real);
            break;
        case oxscript::TExportKind::String:
        case oxscript::TExportKind::Char:
            var->SetStringValue(value.Str);
            break;
        case oxscript::TExportKind::Skip:
        case oxscript::TExportKind::Boolean:  // not a value a question shows
            // Continues the for loop, not just the switch, so the variable is destroyed without
            // being added.
            continue;
        }
        vars.Add(std::move(var));
    }
}
