#pragma once
// The program's language settings and a few small system queries.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tech/core/Exceptions.h"

// The language the program requires of the system ("ru").
std::string GetProgramLocale();
// The character set of the program's texts and fonts: the locale's code set, "UTF-8".
std::string GetProgramCharset();
// The decimal separator of numbers shown to users (",").
char GetProgramDecimalSeparator();

// The language of a locale name such as "ru_RU.UTF-8" or "ru@euro": the part before "_",
// "." or "@", lower-cased; "C", "POSIX" and the empty name have none.
std::string LocaleLanguage(std::string_view localeName);
// The language of the messages locale, from the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty.
std::string GetSystemLocaleLanguage();
// True when the system's language is the program's.
bool IsProgramLocaleDefault();

// Short month names used when dates are shown: the C locale's ("Jan"...) until
// ApplyShortMonthNames puts the program's own ("янв"...) in place.
void ApplyShortMonthNames();
// month is 1..12.
std::string GetShortMonthName(int month);

std::string GetAccessDeniedMessage();  // "Доступ запрещен."
Exception CreateAccessDeniedException();

// A GUID in the Windows layout (the braced text form reads the fields in this order).
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};
    bool operator==(const TGUID&) const = default;
};
// A new random (version 4) GUID; "Can't create GUID." when the system has no randomness.
TGUID SafeCreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GUIDToString(const TGUID& guid);

// Milliseconds since startTick (a TClock::TickCount()), by unsigned difference so that the
// 49-day wrap-around is harmless.
uint32_t GetIntervalSince(uint32_t startTick);

// A block of global memory, as the clipboard and drag and drop hand data over: bytes.
using TGlobalMemory = std::string;
// A new block of the same size holding a copy of the block's bytes; null for null.
std::unique_ptr<TGlobalMemory> CopyGlobalMemory(const TGlobalMemory* block);

namespace sysutils_detail {
template <class M>
struct TMemberClass;
template <class F, class C>
struct TMemberClass<F C::*> {
    using type = C;
};
}  // namespace sysutils_detail

// A method reference: an object and one of its member functions, callable like a function
// and, unlike std::function, comparable. TMethod<void(int)>::Bind<&TForm::Changed>(form)
// makes one.
template <class Signature>
class TMethod;

template <class R, class... Args>
class TMethod<R(Args...)> {
public:
    TMethod() = default;

    template <auto Method, class T>
    static TMethod Bind(T& object)
    {
        using C = typename sysutils_detail::TMemberClass<decltype(Method)>::type;
        static_assert(std::is_invocable_r_v<R, decltype(Method), T&, Args...>,
                      "the method does not fit the signature or the object");
        const C* self = &object;  // the method's own class: the same object however reached
        TMethod m;
        m.data_ = const_cast<C*>(self);
        m.code_ = &Call<Method>;
        return m;
    }

    explicit operator bool() const { return code_ != nullptr; }
    R operator()(Args... args) const
    {
        OX_ASSERT(code_ != nullptr);
        return code_(data_, std::forward<Args>(args)...);
    }

    template <class S>
    friend bool SameMethods(const TMethod<S>& a, const TMethod<S>& b);

private:
    using TCode = R (*)(void*, Args...);

    // One function per member function: its address stands for the method's code.
    template <auto Method>
    static R Call(void* data, Args... args)
    {
        using C = typename sysutils_detail::TMemberClass<decltype(Method)>::type;
        return (static_cast<C*>(data)->*Method)(std::forward<Args>(args)...);
    }

    void* data_ = nullptr;
    TCode code_ = nullptr;
};

// True when both refer to the same member function of the same object (or both to none).
template <class S>
bool SameMethods(const TMethod<S>& a, const TMethod<S>& b)
{
    return a.code_ == b.code_ && a.data_ == b.data_;
}
