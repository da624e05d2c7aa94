/*
 * Exercises the socket helpers against real kernel sockets and the machine's own addresses, with
 * no peer involved. Failures come in two styles: SetSocketBoolOption returns false with the error
 * code, while PutSocketIntoNonBlockingMode and SocketCheck raise a message naming the call and the
 * code. Addresses are 32-bit values with the first part in the lowest byte, as ParseIPAddress
 * makes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tech/core/NumUtils.h"
#include "tech/core/SocketUtils.h"
#include "testing/ExceptionMessage.h"

TEST(SocketUtils, EventNames)
{
    // The known events are single bits, but names go by the whole value: 3 combines read and write
    // and is still shown as a number.
    const struct {
        int event;
        const char* name;
    } cases[] = {{1, "read"},   {2, "write"},   {8, "accept"},  {16, "connect"},
                 {32, "close"}, {4, "event 4"}, {0, "event 0"}, {3, "event 3"}};
    for (const auto& c : cases)
        EXPECT_EQ(SocketEventName(c.event), c.name) << c.event;
}

TEST(SocketUtils, OptionsReportFailuresWithoutRaising)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    int error = 0;
    EXPECT_TRUE(SetSocketBoolOption(s, SOL_SOCKET, SO_KEEPALIVE, true, error));
    int value = 0;
    socklen_t length = sizeof(value);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
    EXPECT_EQ(value, 1);
    PutSocketIntoNonBlockingMode(s);
    EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
    ::close(s);
    // The descriptor is closed by now, so the kernel answers EBADF to both calls.
    EXPECT_FALSE(SetSocketBoolOption(s, SOL_SOCKET, SO_KEEPALIVE, true, error));
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(MessageOf([&] { PutSocketIntoNonBlockingMode(s); }),
              Format("Ошибка %d при выполнении операции \"fcntl\".", EBADF));
}

TEST(SocketUtils, SocketErrorNamesTheCallAndItsCode)
{
    // SocketCheck takes its code from errno, so nothing that could change errno may come between
    // this line and the call.
    errno = ECONNREFUSED;
    EXPECT_EQ(MessageOf([] { SocketCheck(false, "connect"); }),
              Format("Ошибка %d при выполнении операции \"connect\".", ECONNREFUSED));
    EXPECT_EQ(MessageOf([] { SocketCheck(true, "connect"); }), "<no exception>");
}

TEST(SocketUtils, LocalAddressesIncludeTheLoopback)
{
    const std::vector<uint32_t> addresses = GetLocalIPAddresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), ParseIPAddress("127.0.0.1")),
              addresses.end());
    // rfind from position 0 tests for a prefix, which checks the bitwise answer against the
    // printed address.
    for (uint32_t address : addresses)
        EXPECT_EQ(IsLoopbackAddress(address), FormatIPAddress(address).rfind("127.", 0) == 0)
            << FormatIPAddress(address);
}

TEST(SocketUtils, LoopbackAddressesAreThoseOfTheFirstOctet127)
{
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},    {"127.255.10.3", true}, {"10.0.0.127", false},
        {"192.168.0.1", false}, {"128.0.0.1", false},   {"126.255.255.255", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLoopbackAddress(ParseIPAddress(c.address)), c.loopback) << c.address;
}
