#pragma once
// A stream that hands its text over in short reads of varying sizes, so that a reader can be
// shown to read the same in pieces as in one read (fuzz targets and their tests).

#include <algorithm>
#include <cstdint>
#include <string>

#include "tech/core/Streams.h"

class TPieceStream : public TFastStringStream {
public:
    // seed picks the sizes: 1 to 97 bytes.
    TPieceStream(std::string data, uint32_t seed) : TFastStringStream(std::move(data)), next_(seed)
    {}
    int32_t Read(void* buffer, int32_t count) override
    {
        next_ = next_ * 1103515245u + 12345u;
        const int32_t piece = 1 + static_cast<int32_t>((next_ >> 16) % 97);
        return TFastStringStream::Read(buffer, std::min(count, piece));
    }

private:
    uint32_t next_;
};
