#pragma once
// The system routines a script may call through the routine table: their names, their
// signatures for the compiler and their implementations for the executor. Routines the
// compiler expands itself (Length, Inc, Ord and the like) are not here.

#include <cstdint>

#include "mod/oxelScript/ScriptExecutor.h"
#include "mod/oxelScript/ScriptValues.h"

namespace oxscript {

// Arguments and results in the caller's registers: scalars from s, strings from t; in each
// bank the result comes first, then the parameters of that bank in order.
using TSystemFunc = void (*)(TSystemContext& context, int64_t* s, TScriptString* t);

struct TSystemRoutine {
    const char* Name;
    // "<result>:<parameters>", one letter per type: I Integer, L Int64, F Extended, S String,
    // C Char; "-" for no result.
    const char* Signature;
    TSystemFunc Func;
};

const TSystemRoutine* SystemRoutines();
int SystemRoutineCount();

}  // namespace oxscript
