#pragma once
// The few socket functions that the TCP client and the server's TCP receiver share: uniform
// error texts for failed socket calls, Boolean options, non-blocking mode, readable names of
// socket events, and the machine's own IPv4 addresses.

#include <cstdint>
#include <string>
#include <vector>

#include "tech/core/Exceptions.h"

// Socket events as the receiver names them in its log lines.
constexpr int kSocketEventRead = 1;
constexpr int kSocketEventWrite = 2;
constexpr int kSocketEventAccept = 8;
constexpr int kSocketEventConnect = 16;
constexpr int kSocketEventClose = 32;

// Raises "Ошибка %d при выполнении операции "%s"." with errno and the operation's name; call
// it right after the failing call, before anything else can change errno.
[[noreturn]] void SocketError(const std::string& operation);
inline void SocketCheck(bool success, const std::string& operation)
{
    if (!success)
        SocketError(operation);
}

// Sets a Boolean option (as a 4-byte 1 or 0); false with errorCode set to errno on failure.
bool SetSocketBoolOption(int socket, int level, int option, bool value, int& errorCode);

// O_NONBLOCK; a failure raises through SocketError ("fcntl").
void PutSocketIntoNonBlockingMode(int socket);

// "read", "write", "accept", "connect", "close", or "event %d" for anything else.
std::string SocketEventName(int event);

// The IPv4 addresses of the machine's interfaces that are up, in the order the system lists
// them, each with the first octet in the lowest byte (as ParseIPAddress gives it). A failure
// raises "Ошибка при получении локального IP-адреса.".
std::vector<uint32_t> GetLocalIPAddresses();

// An address of 127.0.0.0/8, in the byte order of GetLocalIPAddresses: it reaches only this
// machine.
inline bool IsLoopbackAddress(uint32_t address)
{
    return (address & 0xFF) == 127;
}
