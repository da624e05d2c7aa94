#pragma once
// A test player program carries its test appended to its own file: a marker, one zlib stream
// (the title, the test's bag and the profile's bag, each behind an Int32 byte count), an Int32
// length from the marker to the end of the zlib stream, and the RIPEMD-160 digest of every
// byte before it. The writer and the player's reader of that layout.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tech/core/Exceptions.h"

class TStream;
class ToxTest;
class ToxTestProfile;

inline constexpr std::array<uint8_t, 16> kPlayerMarker = {
    0xDF, 0xE5, 0x30, 0x48, 0x6D, 0x62, 0x79, 0x32, 0xD7, 0xD3, 0x9D, 0x95, 0x0E, 0x25, 0x03, 0xA2};
inline constexpr int kPlayerDigestSize = 20;
inline constexpr int kPlayerTitleLength = 200;  // characters
// The unpacked payload of a player never grows beyond this: a larger one is refused.
inline constexpr int64_t kMaxPlayerPayload = int64_t{1} << 30;

// The title a player shows: the test's name cut to 200 characters.
std::string PlayerTitle(const std::string& testName);

// Writes the program, then the marker, the payload, the length and the digest into dest.
// Returns the compressed payload's size.
int64_t WritePlayerFile(TStream& program, TStream& dest, const std::string& title,
                        const ToxTest& test, const ToxTestProfile& profile);

// A player file that is not what WritePlayerFile wrote: too short, a length outside the file,
// a wrong digest or marker, a payload that does not unpack. The message says which.
class EPlayerDamaged : public Exception {
public:
    using Exception::Exception;
};

struct TPlayerPayload {
    TPlayerPayload();
    ~TPlayerPayload();
    TPlayerPayload(TPlayerPayload&&) noexcept;
    TPlayerPayload& operator=(TPlayerPayload&&) noexcept;

    std::string Title;
    std::unique_ptr<ToxTest> Test;
    std::unique_ptr<ToxTestProfile> Profile;
};

// Reads the payload from the end of file: the length against the file's size, the digest
// before anything is unpacked, the marker, then at most maxPayload unpacked bytes that must
// end where the zlib stream does. Every fault raises EPlayerDamaged.
TPlayerPayload ReadPlayerFile(TStream& file, int64_t maxPayload = kMaxPlayerPayload);
