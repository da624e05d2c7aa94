#pragma once
// The message of the exception a call raises, for tests that check message texts.

#include <functional>
#include <string>

#include "tech/core/Exceptions.h"

inline std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "<no exception>";
}

// As MessageOf, but a failed assertion reads "<assertion>": for tests that tell a programming
// error from a refusal meant for the user.
inline std::string MessageOrAssertionOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAssertionFailed&) {
        return "<assertion>";
    } catch (const Exception& e) {
        return e.Message();
    }
    return "<no exception>";
}
