#pragma once
// The bytes the process holds on the heap right now, so that a test can show a structure
// growing linearly with its input. Sanitizer builds count through their own allocator.

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OX_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OX_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef OX_HEAP_FROM_SANITIZER
// From the sanitizer runtime; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

inline int64_t HeapBytesInUse()
{
#ifdef OX_HEAP_FROM_SANITIZER
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

#undef OX_HEAP_FROM_SANITIZER
