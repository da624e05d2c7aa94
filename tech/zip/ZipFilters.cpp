/*
 * Passes bytes through to or from another stream while counting them and handing each block that
 * was moved to a callback. Count and callback follow what the wrapped stream reports as done
 * rather than what was asked for, so a short read or write keeps them in step with the data. The
 * wrapped stream is held by reference and must outlive the filter.
 */
#include "tech/zip/ZipFilters.h"

#include <algorithm>

TOutputFilterStream::TOutputFilterStream(TStream& target, TFilterCallback callback)
    : target_(target), callback_(std::move(callback))
{}

int32_t TOutputFilterStream::Read(void*, int32_t)
{
    RaiseAssertion("Read is not supported by an output filter", __FILE__, __LINE__);
}

int32_t TOutputFilterStream::Write(const void* buffer, int32_t count)
{
    const int32_t written = target_.Write(buffer, count);
    if (written > 0) {
        count_ += written;
        if (callback_)
            callback_(buffer, written);
    }
    return written;
}

int64_t TOutputFilterStream::Seek(int64_t offset, int origin)
{
    OX_ASSERT(offset == 0 && origin == soCurrent);
    return count_;
}

TInputFilterStream::TInputFilterStream(TStream& source, int64_t limit, TFilterCallback callback)
    : source_(source), limit_(limit), callback_(std::move(callback))
{
    OX_ASSERT(limit >= kUnlimited);
}

int32_t TInputFilterStream::Read(void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    // With a limit of 100 and 90 bytes already read, a request for 40 becomes 10; at the limit it
    // becomes 0 and the source is not touched.
    if (limit_ >= 0)
        count = static_cast<int32_t>(std::min<int64_t>(count, limit_ - count_));
    if (count <= 0)
        return 0;
    const int32_t n = source_.Read(buffer, count);
    if (n > 0) {
        if (callback_)
            callback_(buffer, n);
        count_ += n;
    }
    return n;
}

int32_t TInputFilterStream::Write(const void*, int32_t)
{
    RaiseAssertion("Write is not supported by an input filter", __FILE__, __LINE__);
}

int64_t TInputFilterStream::Seek(int64_t offset, int origin)
{
    // Stays negative for any other origin, which the assertion then refuses.
    int64_t skip = -1;
    if (origin == soCurrent)
        skip = offset;
    else if (origin == soBeginning)
        skip = offset - count_;
    OX_ASSERT(skip >= 0);
    char chunk[4096];
    while (skip > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(skip, sizeof chunk));
        ReadBuffer(chunk, n);
        skip -= n;
    }
    return count_;
}
