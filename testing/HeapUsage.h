#pragma once
// The bytes the process holds on the heap right now, so that a test can show a structure
// growing linearly with its input. Sanitizer builds count through their own allocator.

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#include "testing/Sanitizers.h"

#if OX_ADDRESS_SANITIZER || OX_THREAD_SANITIZER
// From the sanitizer runtime; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

inline int64_t HeapBytesInUse()
{
#if OX_ADDRESS_SANITIZER || OX_THREAD_SANITIZER
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}
