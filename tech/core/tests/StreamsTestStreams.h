#pragma once
// Streams with a fault or a probe built in, and a temporary folder, for the stream tests.

#include "tech/core/Streams.h"
#include "testing/FailingStream.h"
#include "testing/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <stdexcept>

namespace streams_test {

using ::TFailingStream;

// Delivers at most `piece` bytes per Read and records the largest count it was asked for,
// so a test can see that a reader did not size its buffer from an announced count alone.
class TTricklingStream : public TFastStringStream {
public:
    TTricklingStream(std::string data, int32_t piece)
        : TFastStringStream(std::move(data)), piece_(piece)
    {}
    int32_t Read(void* buffer, int32_t count) override
    {
        largestRequest_ = std::max(largestRequest_, count);
        return TFastStringStream::Read(buffer, std::min(count, piece_));
    }
    int32_t LargestRequest() const { return largestRequest_; }

private:
    int32_t piece_;
    int32_t largestRequest_ = 0;
};

// Records its destruction in a flag the test keeps.
class TTrackedStream : public TFastStringStream {
public:
    TTrackedStream(std::string data, bool& destroyed)
        : TFastStringStream(std::move(data)), destroyed_(destroyed)
    {
        destroyed_ = false;
    }
    ~TTrackedStream() override { destroyed_ = true; }

private:
    bool& destroyed_;
};

inline std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

inline std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& name, const std::string& data)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << data;
}

// n bytes that repeat only after 251, different for each seed.
inline std::string Pattern(size_t n, int seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
    return s;
}

}  // namespace streams_test
