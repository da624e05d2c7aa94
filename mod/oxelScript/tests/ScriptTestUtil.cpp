/*
 * Compiles and runs scripts for the tests and turns the outcome into one string, so a test
 * compares text whether the script finished or failed. Each call compiles its source afresh, so
 * runs share no program.
 */
#include "mod/oxelScript/tests/ScriptTestUtil.h"

#include <charconv>

#include "mod/oxelScript/ScriptCompiler.h"
#include "mod/oxelScript/ScriptLexer.h"

std::string RunGlobals(const std::string& source, const oxscript::TScriptLimits& limits)
{
    try {
        // Compiling stands inside the try too, so its error comes back as the result.
        const auto program = oxscript::CompileScript(source);
        std::vector<oxscript::TScriptValue> values;
        oxscript::RunScript(*program, limits, values);
        std::string out;
        for (const oxscript::TScriptValue& v : values) {
            if (!out.empty())
                out += ' ';
            out += v.Name + '=';
            switch (v.Kind) {
            case oxscript::TExportKind::Integer:
            case oxscript::TExportKind::Boolean:
                out += std::to_string(v.Int);
                break;
            case oxscript::TExportKind::Real: {
                char buf[64];
                // to_chars writes no terminating zero, so the text is taken up to res.ptr; 0.5
                // gives "0.5".
                const auto res = std::to_chars(buf, buf + sizeof buf, v.Real);
                out.append(buf, res.ptr);
                break;
            }
            default:
                out += "'" + v.Str + "'";
                break;
            }
        }
        return out;
    } catch (const Exception& e) {
        return e.Message();
    }
}

std::string CompileErrorOf(const std::string& source)
{
    // Other kinds of exception pass on to the test.
    try {
        oxscript::CompileScript(source);
    } catch (const oxscript::EScriptCompileError& e) {
        return e.Message();
    }
    return "<compiled>";
}

oxscript::TScriptLimits SmallLimits()
{
    oxscript::TScriptLimits limits;
    limits.MaxSteps = 200000;
    // 4 MiB: one string of 90000 characters fits, a thousand do not.
    limits.MaxMemory = 4 << 20;
    limits.MaxStringLength = 100000;
    limits.MaxArrayLength = 100000;
    limits.MaxCallDepth = 200;
    return limits;
}
