#pragma once
// Pass-through streams that count the bytes they carry and report them to a callback
// (the zip writer and reader keep their CRC-32 that way).

#include <cstdint>
#include <functional>

#include "tech/core/Streams.h"

using TFilterCallback = std::function<void(const void* buffer, int32_t count)>;

// Write-only: every write goes to the target's own Write.
class TOutputFilterStream : public TStream {
public:
    TOutputFilterStream(TStream& target, TFilterCallback callback);

    int32_t Read(void* buffer, int32_t count) override;  // not supported
    int32_t Write(const void* buffer, int32_t count) override;
    // Only Seek(0, soCurrent): the bytes written so far.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t ByteCount() const { return count_; }

private:
    TStream& target_;
    TFilterCallback callback_;
    int64_t count_ = 0;
};

// Read-only, optionally bounded: reads never go more than limit bytes into the source.
class TInputFilterStream : public TStream {
public:
    static constexpr int64_t kUnlimited = -1;

    TInputFilterStream(TStream& source, int64_t limit, TFilterCallback callback = {});

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;  // not supported
    // Forward only, by reading and discarding; returns the bytes read so far.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t ByteCount() const { return count_; }
    // Bytes left before the limit (unlimited: -1).
    int64_t Remaining() const { return limit_ < 0 ? -1 : limit_ - count_; }

private:
    TStream& source_;
    int64_t limit_;
    TFilterCallback callback_;
    int64_t count_ = 0;
};
