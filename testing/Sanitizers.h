#pragma once
// Which sanitizer the test program is built with (GCC and clang say so differently):
// OX_ADDRESS_SANITIZER (with the undefined-behaviour checks) and OX_THREAD_SANITIZER, 1 or 0.

#if defined(__SANITIZE_ADDRESS__)
#define OX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef OX_ADDRESS_SANITIZER
#define OX_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define OX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OX_THREAD_SANITIZER 1
#endif
#endif
#ifndef OX_THREAD_SANITIZER
#define OX_THREAD_SANITIZER 0
#endif

// The undefined-behaviour sanitizer checks a type the first time it meets it, with a pipe; in a
// process out of descriptors that check fails for any new type, so tests that use up the
// descriptors cannot run there.
#define OX_SANITIZER_NEEDS_DESCRIPTORS OX_ADDRESS_SANITIZER
