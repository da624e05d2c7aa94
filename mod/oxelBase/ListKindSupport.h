#pragma once
// What the list question kinds (ordering, matching, classification) share: the checked draw
// of their spawns, the check of their "items used" setters and the cast their spawn
// alterants make.

#include <cstddef>
#include <cstdint>

#include "mod/oxelBase/Question.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ListUtils.h"

// A draw in 0..n-1; a generator that answers outside it is an internal error.
int32_t DrawListIndex(const TRandomFunc& random, size_t n);

// Refuses a value below lowest: "<kind>.<setter>: Invalid argument: <value>.".
void CheckItemsUsed(const char* kind, const char* setter, int32_t value, int32_t lowest = 0);

// The question as the kind T; any other kind is an internal error of the alterant applying.
template <class T>
T& AsListKind(TQuestion& question, const char* alterant, const char* what)
{
    auto* kind = dynamic_cast<T*>(&question);
    if (!kind)
        throw EAssertionFailed(Format("%s.Apply: The question is not %s (%s).", alterant, what,
                                      question.ClassName().c_str()));
    return *kind;
}
