#pragma once
// Running scripts in tests: the globals of a run rendered as one line, and the messages of
// scripts that fail to compile or to run.

#include <string>

#include "mod/oxelScript/ScriptExecutor.h"

// "name=value" for each exported global in order, separated by blanks: integers in decimal,
// reals in their shortest form, strings and characters in quotes. A failure gives its message.
std::string RunGlobals(const std::string& source, const oxscript::TScriptLimits& limits = {});

// The compile error's message, or "<compiled>".
std::string CompileErrorOf(const std::string& source);

// Limits small enough for tests to reach them quickly.
oxscript::TScriptLimits SmallLimits();
