#pragma once
// The one exception hierarchy of the system: every failure carries its message text.

#include <cstdarg>
#include <exception>
#include <string>

// printf-style formatting into std::string; the compiler checks the arguments (for FormatV,
// the format string of its callers, which must be printf-style themselves).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// The silent abort: cancels an operation without a message for the user.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// A programming error detected at run time. Thrown, never abort(): wire data can reach some checks.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// A message for the client: Message() is logged, ClientText() is what the client is shown.
class EClientMessage : public Exception {
public:
    EClientMessage(std::string message, std::string clientText)
        : Exception(std::move(message)), clientText_(std::move(clientText))
    {}
    const std::string& ClientText() const noexcept { return clientText_; }

private:
    std::string clientText_;
};

// Ends a scoped block from a destructor. While an exception raised since the block began is
// unwinding, a failure of end() is dropped so that the first exception reaches the caller.
template <class F>
void EndBlockInDestructor(int uncaughtAtBegin, F&& end)
{
    if (std::uncaught_exceptions() > uncaughtAtBegin) {
        try {
            end();
        } catch (...) {}
    } else {
        end();
    }
}

[[noreturn]] void RaiseAssertion(const char* condition, const char* file, int line);
[[noreturn]] void Abort();

// Assertion on a programming error; the source file stays in the message.
#define OX_ASSERT(cond)                                                                            \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::RaiseAssertion(#cond, __FILE__, __LINE__);                                           \
    } while (false)
