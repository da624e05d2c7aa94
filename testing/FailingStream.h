#pragma once
// A stream that works for a while and then fails like a device dying mid-transfer, to show
// that a reader or writer reports the failure and leaves nothing half-done.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tech/core/Streams.h"

// A stream over a byte string that works for the first failAfter bytes at most (read and
// written together), then reports a system error, like a device that dies mid-transfer.
class TFailingStream : public TStream {
public:
    explicit TFailingStream(std::string data, int64_t failAfter = INT64_MAX)
        : data_(std::move(data)), failAfter_(failAfter)
    {}

    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    int32_t Read(void* buffer, int32_t count) override
    {
        if (transferred_ >= failAfter_)
            return -1;
        const int64_t n = std::min<int64_t>(
            {count, static_cast<int64_t>(data_.size()) - position_, failAfter_ - transferred_});
        if (n <= 0)
            return 0;
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        transferred_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override
    {
        if (transferred_ >= failAfter_)
            return -1;
        const int64_t n = std::min<int64_t>(count, failAfter_ - transferred_);
        if (data_.size() < static_cast<size_t>(position_ + n))
            data_.resize(static_cast<size_t>(position_ + n));
        std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(n));
        position_ += n;
        transferred_ += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t offset, int origin) override
    {
        position_ = (origin == soBeginning ? 0
                     : origin == soCurrent ? position_
                                           : static_cast<int64_t>(data_.size())) +
                    offset;
        return position_;
    }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    int64_t failAfter_;
    int64_t position_ = 0;
    int64_t transferred_ = 0;
};
