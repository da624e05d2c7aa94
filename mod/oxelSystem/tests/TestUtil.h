#pragma once
// Small helpers shared by the tests of this module.

#include <memory>
#include <string>

#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"

// An input over a copy of the given bytes, positioned at their start.
struct InputOver {
    explicit InputOver(std::string bytes)
        : stream(std::move(bytes)), input(stream, static_cast<int32_t>(stream.Size()))
    {}
    TFastStringStream stream;
    TInputStream input;
};

// The stream form of an integer.
inline std::string Int32Bytes(int32_t v)
{
    TFastMemoryStream s;
    WriteStreamInteger(s, v);
    return s.ToString();
}

template <typename T>
std::string StreamFormOf(const T& record)
{
    TFastMemoryStream s;
    record.SaveData(s);
    return s.ToString();
}
