/*
 * Wraps a few POSIX socket calls so that failures become exceptions or error codes, and lists the
 * machine's own IPv4 addresses. Failure reporting runs through errno: SocketCheck passes a failed
 * condition to SocketError, which must run before anything else changes errno. Non-blocking mode
 * reports its failures that way, while the option setter hands errno back to its caller.
 */
#include "tech/core/SocketUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

void SocketError(const std::string& operation)
{
    // Saved first, since building the message may itself change errno.
    const int code = errno;
    throw Exception(Format("Ошибка %d при выполнении операции \"%s\".", code, operation.c_str()));
}

bool SetSocketBoolOption(int socket, int level, int option, bool value, int& errorCode)
{
    const int32_t v = value ? 1 : 0;
    if (::setsockopt(socket, level, option, &v, sizeof(v)) == 0)
        return true;
    // Written only on failure; after a success the caller's value is untouched.
    errorCode = errno;
    return false;
}

void PutSocketIntoNonBlockingMode(int socket)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    const int flags = ::fcntl(socket, F_GETFL);
    SocketCheck(flags >= 0, "fcntl");
    SocketCheck(::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0, "fcntl");
}

std::string SocketEventName(int event)
{
    switch (event) {
    case kSocketEventRead:
        return "read";
    case kSocketEventWrite:
        return "write";
    case kSocketEventAccept:
        return "accept";
    case kSocketEventConnect:
        return "connect";
    case kSocketEventClose:
        return "close";
    default:
        return Format("event %d", event);
    }
}

std::vector<uint32_t> GetLocalIPAddresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        throw Exception("Ошибка при получении локального IP-адреса.");
    std::vector<uint32_t> result;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        // Loopback addresses stay in the list.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
            continue;
        sockaddr_in in{};
        std::memcpy(&in, a->ifa_addr, sizeof(in));
        // s_addr holds the octets in network order: the first one goes to the lowest byte.
        uint8_t octets[4];
        std::memcpy(octets, &in.sin_addr.s_addr, sizeof(octets));
        result.push_back(octets[0] | (uint32_t(octets[1]) << 8) | (uint32_t(octets[2]) << 16) |
                         (uint32_t(octets[3]) << 24));
    }
    ::freeifaddrs(list);
    return result;
}
