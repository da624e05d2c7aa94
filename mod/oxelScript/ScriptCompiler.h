#pragma once
// Compiles script text into a program. Scripts come from authors and imported files:
// anything malformed is a compile error with its position, and compiling takes time and
// memory linear in the text.

#include <memory>
#include <string_view>

#include "mod/oxelScript/ScriptProgram.h"

namespace oxscript {

// Raises EScriptCompileError (ScriptLexer.h) for a script that does not compile.
std::unique_ptr<TScriptProgram> CompileScript(std::string_view source);

}  // namespace oxscript
