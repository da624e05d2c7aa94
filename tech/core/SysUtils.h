#pragma once
// The program's language settings and a few small system queries.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tech/core/Exceptions.h"

// The language the program requires of the system ("ru").
std::string GetProgramLocale();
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

// Milliseconds since startTick (a Clock::TickCount()), by unsigned difference so that the
// 49-day wrap-around is harmless.
uint32_t GetIntervalSince(uint32_t startTick);
