#pragma once
// Throw-away folders, a log that keeps its lines, and a kernel with its hub and the
// in-process receiver for the kernel tests.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tech/core/Streams.h"
#include "testing/MemoryLog.h"
#include "testing/TempDir.h"

inline void WriteTextFile(const std::string& name, const std::string& text)
{
    TFileStream file(name, TFileStream::fmCreate);
    WriteStreamRawString(file, text);
}

inline std::string ReadTextFile(const std::string& name)
{
    TFileStream file(name, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}
