/*
 * Supplies the fixed Russian locale settings, compares them with the language named by the
 * environment, and offers small helpers for month names, GUIDs, tick intervals and memory blocks.
 * The state shared between calls is one atomic pointer to the month table in use:
 * ApplyShortMonthNames switches it, and GetShortMonthName reads it on each call.
 */
#include "tech/core/SysUtils.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tech/core/Threads.h"

std::string GetProgramLocale()
{
    return "ru";
}

std::string GetProgramCharset()
{
    return "UTF-8";
}

char GetProgramDecimalSeparator()
{
    return ',';
}

std::string LocaleLanguage(std::string_view localeName)
{
    const size_t end = localeName.find_first_of("_.@");
    // Without a separator, end is npos and substr keeps the whole name.
    std::string language(localeName.substr(0, end));
    for (char& c : language)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (language == "c" || language == "posix")
        return {};
    return language;
}

std::string GetSystemLocaleLanguage()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first non-empty variable decides even when it yields no language: with LC_ALL=C the
        // result is empty and LANG is not consulted.
        if (value != nullptr && *value != 0)
            return LocaleLanguage(value);
    }
    return {};
}

bool IsProgramLocaleDefault()
{
    return GetSystemLocaleLanguage() == GetProgramLocale();
}

namespace {

using TMonthNames = std::array<const char*, 12>;

constexpr TMonthNames kDefaultMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr TMonthNames kProgramMonthNames = {"янв", "фев", "мар", "апр", "май", "июн",
                                            "июл", "авг", "сен", "окт", "ноя", "дек"};

// Both tables are constants that live as long as the program, so a reader racing with the switch
// gets one complete table or the other.
std::atomic<const TMonthNames*> monthNames{&kDefaultMonthNames};

}  // namespace

void ApplyShortMonthNames()
{
    monthNames.store(&kProgramMonthNames);
}

std::string GetShortMonthName(int month)
{
    OX_ASSERT(month >= 1 && month <= 12);
    return (*monthNames.load())[static_cast<size_t>(month - 1)];
}

std::string GetAccessDeniedMessage()
{
    return "Доступ запрещен.";
}

Exception CreateAccessDeniedException()
{
    return Exception(GetAccessDeniedMessage());
}

TGUID SafeCreateGUID()
{
    uint8_t bytes[16];
    size_t done = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so each pass requests only
    // the remainder.
    while (done < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Exception("Can't create GUID.");
        done += static_cast<size_t>(n);
    }
    TGUID guid;
    std::memcpy(&guid.D1, bytes, 4);
    std::memcpy(&guid.D2, bytes + 4, 2);
    std::memcpy(&guid.D3, bytes + 6, 2);
    std::memcpy(guid.D4.data(), bytes + 8, 8);
    // The top four bits give way to the version: 0xABCD becomes 0x4BCD.
    guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);   // version 4
    // The top two bits become binary 10: 0xFF turns into 0xBF.
    guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return guid;
}

std::string GUIDToString(const TGUID& guid)
{
    return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.D1, guid.D2, guid.D3,
                  guid.D4[0], guid.D4[1], guid.D4[2], guid.D4[3], guid.D4[4], guid.D4[5],
                  guid.D4[6], guid.D4[7]);
}

uint32_t GetIntervalSince(uint32_t startTick)
{
    // Across a wrap, start 0xFFFFFFF0 and now 0x10 give 0x20, or 32 ms.
    return TClock::TickCount() - startTick;
}

std::unique_ptr<TGlobalMemory> CopyGlobalMemory(const TGlobalMemory* block)
{
    if (block == nullptr)
        return nullptr;
    return std::make_unique<TGlobalMemory>(*block);
}
