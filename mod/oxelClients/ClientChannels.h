#pragma once
// The kernel channels that the client proxies talk to.

#include <cstdint>

inline constexpr int64_t kAccountServiceChannel = -10;
inline constexpr int64_t kStorageServiceChannel = -11;
inline constexpr int64_t kServiceServiceChannel = -12;
inline constexpr int64_t kVFSServiceChannel = -13;
inline constexpr int64_t kTaskServiceChannel = -100;
inline constexpr int64_t kHelperServiceChannel = -1000;
