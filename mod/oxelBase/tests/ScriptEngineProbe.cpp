/*
 * Plays the script engine for tests by copying the lines at compile time and interpreting them
 * afresh at each run. Execute depends on Compile's result, since it casts the compiled script to
 * the probe's own type.
 */
#include "mod/oxelBase/tests/ScriptEngineProbe.h"

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"

namespace probe {

OX_REGISTER_CLASS(ToxPascalScriptVM);

std::unique_ptr<ToxCompiledScript>
ToxPascalScriptVM::Compile(const std::vector<std::string>& script) const
{
    // Counted before the check, so a failed compilation counts too.
    ++Compiles;
    for (const std::string& line : script)
        if (line == "broken")
            throw Exception("probe: does not compile");
    auto compiled = std::make_unique<ToxCompiledProbeScript>();
    compiled->Lines = script;
    return compiled;
}

void ToxPascalScriptVM::Execute(const ToxCompiledScript& compiled, ToxVarList& vars) const
{
    ++Runs;
    // Cleared first, so a run that fails midway leaves just the variables set before the "fail"
    // line.
    vars.Clear();
    const auto& script = *CastObject<const ToxCompiledProbeScript>(&compiled);
    for (const std::string& line : script.Lines) {
        if (line == "fail")
            throw Exception("probe: run failed");
        std::vector<std::string> parts;
        SplitStr(line, U':', parts);
        // Lines without exactly three parts are skipped silently.
        if (parts.size() != 3)
            continue;
        auto var = std::make_unique<ToxVar>();
        var->SetName(parts[0]);
        if (parts[1] == "i") {
            int64_t value = 0;
            TryStrToInt64(parts[2], value);
            var->SetInt64Value(value);
        } else if (parts[1] == "r") {
            double value = 0;
            TryStrToFloat(parts[2], value);
            var->SetDoubleValue(value);
        } else {
            var->SetStringValue(parts[2]);
        }
        vars.Add(std::move(var));
    }
}

}  // namespace probe
