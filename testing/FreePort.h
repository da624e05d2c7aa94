#pragma once
// A port for a test's server, picked free and released for the server to bind.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

#include "tech/core/SocketUtils.h"

// A socket bound to a free port of address (an INADDR_ value), listening when asked; its port.
inline int BindFreePort(uint32_t address, bool listening, uint16_t& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketCheck(s >= 0, "socket");
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof(bound);
    if (::bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        (listening && ::listen(s, 1) != 0) ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(s);
        SocketError("bind");
    }
    port = ntohs(bound.sin_port);
    return s;
}

// A free port: one below (else above) the range the system gives outgoing connections, so that
// clients connecting on a busy machine do not take it before the test's program binds it; bound
// on every address, as the receiver binds its port (a port free on 127.0.0.1 alone may be held on
// another address), and released. Nothing listens on it meanwhile. When none is found there, one
// the system picks.
inline uint16_t PickFreePort()
{
    int low = 32768, high = 60999;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d %d", &low, &high) != 2)
            low = 32768, high = 60999;
        std::fclose(range);
    }
    const bool below = low - 10000 >= 2000;
    const int first = below ? 10000 : high + 1, last = below ? low - 1 : 65535;
    static std::atomic<uint32_t> drawn{std::random_device{}()};
    for (int attempt = 0; attempt < 64 && first < last; ++attempt) {
        const uint32_t draw = drawn.fetch_add(0x9E3779B9u) * 2654435761u;
        const auto port =
            static_cast<uint16_t>(first + static_cast<int>(draw % uint32_t(last - first + 1)));
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            break;
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_ANY);
        bound.sin_port = htons(port);
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) == 0;
        ::close(s);
        if (free)
            return port;
    }
    uint16_t port = 0;
    ::close(BindFreePort(INADDR_ANY, false, port));
    return port;
}
