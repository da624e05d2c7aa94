/*
 * Builds files in which test data follows a player program, then checks how they are read back or
 * refused. The fixture supplies a one-question test and a profile to WritePlayerFile, and the
 * expected tail is a 16-byte marker, a zlib stream, a 4-byte length and a 20-byte digest. Read()
 * parses such a file from memory, and MessageOfRead() turns a refusal into text that can be
 * compared. Damaged files come from two sides: Resealed() repairs the digest of an altered file,
 * while WithPacked() and WithPayload() assemble a sealed file around chosen bytes. Without a
 * matching digest, the later checks could not be told apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/PlayerExecutable.h"
#include "mod/oxelBase/Sections.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "tech/bag/Bag.h"
#include "tech/core/Streams.h"
#include "tech/crypt/SecUtils.h"

using namespace choicekit;

namespace {

// The literal is split because a hex escape takes in as many hex digits as follow: joined to the
// next part, \x7f would swallow the E and F as well.
const std::string kProgram = "\x7f"
                             "ELF stands in for the player program";

struct TPlayerFixture {
    ToxTest test;
    ToxTestProfile profile;

    TPlayerFixture()
    {
        test.GetSection().AddQuestion(MakeChoice("Два плюс два?", {{"4", true}, {"5"}}));
        profile.InitializeWithDefaults();
        profile.SetTitle("Экзамен");
    }

    // Returns the whole file as bytes. packedSize, when given, receives the size of the zlib
    // stream alone, without the marker, length or digest.
    std::string Write(const std::string& title, int64_t* packedSize = nullptr) const
    {
        TFastStringStream program(kProgram);
        TFastMemoryStream file;
        const int64_t packed = WritePlayerFile(program, file, title, test, profile);
        if (packedSize)
            *packedSize = packed;
        return file.ToString();
    }
};

uint32_t LengthField(const std::string& file)
{
    // The length sits just before the digest: 4 + 20 = 24 bytes from the end. The file must have
    // at least that many bytes, or the unsigned subtraction wraps.
    const size_t at = file.size() - 24;
    uint32_t n = 0;
    // The field is little-endian, so the loop starts at its highest byte: 2C 01 00 00 gives
    // 0x0000012C, which is 300.
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
    return n;
}

TPlayerPayload Read(const std::string& file, int64_t maxPayload = kMaxPlayerPayload)
{
    TFastStringStream stream(file);
    return ReadPlayerFile(stream, maxPayload);
}

// Gives the refusal text, or "read" when the file was accepted. Only EPlayerDamaged is caught, so
// an exception of another type escapes and fails the test.
std::string MessageOfRead(const std::string& file, int64_t maxPayload = kMaxPlayerPayload)
{
    try {
        Read(file, maxPayload);
    } catch (const EPlayerDamaged& e) {
        return e.what();
    }
    return "read";
}

// The digest made right again after a change, so that the checks behind it are reached.
std::string Resealed(std::string file)
{
    file.resize(file.size() - kPlayerDigestSize);
    return file + DigestString(haRipeMD160, file);
}

// A sealed file with packed in place of the zlib stream.
std::string WithPacked(const std::string& packed)
{
    std::string file = kProgram;
    file.append(reinterpret_cast<const char*>(kPlayerMarker.data()), kPlayerMarker.size());
    file += packed;
    TFastMemoryStream length;
    // The stored length counts the marker along with the stream, hence the 16: a 100-byte stream
    // is stored as 116.
    WriteStreamInteger(length, static_cast<int32_t>(16 + packed.size()));
    file += length.ToString();
    return file + DigestString(haRipeMD160, file);
}

// A file whose zlib stream holds plain instead of the payload writer's bytes.
std::string WithPayload(const std::string& plain)
{
    return WithPacked(DeflateBytes(plain, clMax));
}

}  // namespace

TEST(PlayerFile, LayoutByteForByte)
{
    TPlayerFixture f;
    int64_t packedSize = 0;
    const std::string file = f.Write("Контрольная", &packedSize);

    ASSERT_EQ(file.compare(0, kProgram.size(), kProgram), 0);
    EXPECT_EQ(file.substr(kProgram.size(), 16),
              std::string(reinterpret_cast<const char*>(kPlayerMarker.data()), 16));
    EXPECT_EQ(LengthField(file), 16 + packedSize);
    EXPECT_EQ(file.size(), kProgram.size() + 16 + packedSize + 4 + 20);
    // The digest covers everything before it, the program and the length field included.
    EXPECT_EQ(file.substr(file.size() - 20),
              DigestString(haRipeMD160, file.substr(0, file.size() - 20)));

    // The payload: one zlib stream (header 78 DA at the best level) of three sized parts.
    const std::string packed = file.substr(kProgram.size() + 16, static_cast<size_t>(packedSize));
    EXPECT_EQ(static_cast<uint8_t>(packed[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(packed[1]), 0xDA);
    const std::string test = WriteObjectToString(f.test, pfNoPocket);
    const std::string profile = WriteObjectToString(f.profile, pfNoPocket);
    // The expected plain bytes are put together by hand, each part as a 32-bit size and then its
    // bytes, so that a change made to both writer and reader still shows up here.
    TFastMemoryStream plain;
    // The size counts bytes, not letters: in UTF-8 the 11 Cyrillic letters take 22.
    WriteStreamInteger(plain, static_cast<int32_t>(std::string("Контрольная").size()));
    WriteStreamRawString(plain, "Контрольная");
    WriteStreamInteger(plain, static_cast<int32_t>(test.size()));
    WriteStreamRawString(plain, test);
    WriteStreamInteger(plain, static_cast<int32_t>(profile.size()));
    WriteStreamRawString(plain, profile);
    EXPECT_EQ(InflateBytes(packed, plain.ToString().size()), plain.ToString());
}

TEST(PlayerFile, ReadsBackWhatWasWritten)
{
    TPlayerFixture f;
    TPlayerPayload payload = Read(f.Write("Контрольная"));
    EXPECT_EQ(payload.Title, "Контрольная");
    // The objects are compared through their stored form, which must match byte for byte.
    EXPECT_EQ(WriteObjectToString(*payload.Test), WriteObjectToString(f.test));
    EXPECT_EQ(WriteObjectToString(*payload.Profile), WriteObjectToString(f.profile));
}

TEST(PlayerFile, TitleCutTo200Characters)
{
    TPlayerFixture f;
    const std::string name(250, 'x');
    // The three dots count towards the limit: 197 + 3 = 200. The last check of this test shows
    // that exactly 200 characters stay whole.
    EXPECT_EQ(Read(f.Write(name)).Title, std::string(197, 'x') + "...");
    // Cyrillic letters count as one character each.
    std::string cyrillic;
    for (int i = 0; i < 250; ++i)
        cyrillic += "ж";
    std::string expected;
    for (int i = 0; i < 197; ++i)
        expected += "ж";
    EXPECT_EQ(Read(f.Write(cyrillic)).Title, expected + "...");
    EXPECT_EQ(Read(f.Write(std::string(200, 'y'))).Title, std::string(200, 'y'));
}

TEST(PlayerFile, EveryFlippedByteBeforeTheDigestIsRefused)
{
    TPlayerFixture f;
    const std::string file = f.Write("Тест");
    // The loop covers the whole file, the 20 digest bytes included. Only refusal is checked, since
    // the message depends on which field the byte belongs to.
    for (size_t i = 0; i < file.size(); ++i) {
        std::string damaged = file;
        // XOR with a nonzero mask changes the byte whatever its value was.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
        EXPECT_NE(MessageOfRead(damaged), "read") << "byte " << i;
    }
}

TEST(PlayerFile, DamageTable)
{
    TPlayerFixture f;
    const std::string file = f.Write("Тест");
    const std::string prefix = "Файл программы тестирования повреждён: ";
    // Stores another length, low byte first, and reseals the file, so the refusal comes from the
    // length or from what it points to, not from the digest.
    auto withLength = [&](uint32_t length) {
        std::string s = file;
        const size_t at = s.size() - 24;
        for (int i = 0; i < 4; ++i)
            s[at + static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
        return Resealed(s);
    };
    std::string noMarker = file;
    noMarker[kProgram.size()] = 0;
    // Rows name the first check that should fail. Cutting off one byte shifts the trailer, so the
    // length is read from the last stream byte and three of its own: 300 becomes 76800 or more and
    // is refused before the digest is compared. A length one too small puts the marker's expected
    // place one byte late.
    struct Case {
        const char* what;
        std::string file;
        std::string message;
    } cases[] = {
        {"empty", "", "нет данных теста."},
        {"program alone", kProgram, "нет данных теста."},
        {"cut short", file.substr(0, file.size() - 1), "неверная длина данных теста."},
        {"length beyond the file", withLength(static_cast<uint32_t>(file.size())),
         "неверная длина данных теста."},
        {"length negative", withLength(0x80000000u), "неверная длина данных теста."},
        {"length below the marker", withLength(15), "неверная длина данных теста."},
        {"digest", file.substr(0, file.size() - 1) + "\x01", "контрольная сумма не совпадает."},
        {"marker", Resealed(noMarker), "нет метки данных теста."},
        {"length one short of the stream", withLength(LengthField(file) - 1),
         "нет метки данных теста."},
        {"not zlib", WithPacked("\x01\x02\x03\x04"), "данные теста не распаковываются."},
        {"zlib cut short", WithPacked(DeflateBytes("abcdef", clMax).substr(0, 5)),
         "данные теста не распаковываются."},
        {"bytes after the zlib stream", WithPacked(DeflateBytes("abcdef", clMax) + "x"),
         "данные теста не распаковываются."},
        {"empty payload", WithPayload(""), "данные теста неполны."},
        {"count past the end", WithPayload(std::string("\x10\0\0\0abc", 7)),
         "данные теста неполны."},
        {"bytes after the profile",
         WithPayload(std::string("\0\0\0\0", 4) +
                     [&] {
                         // A complete test and profile follow the empty title, so the single "!"
                         // after them is the only thing wrong.
                         TFastMemoryStream s;
                         const std::string t = WriteObjectToString(f.test, pfNoPocket);
                         const std::string p = WriteObjectToString(f.profile, pfNoPocket);
                         WriteStreamInteger(s, static_cast<int32_t>(t.size()));
                         WriteStreamRawString(s, t);
                         WriteStreamInteger(s, static_cast<int32_t>(p.size()));
                         WriteStreamRawString(s, p);
                         return s.ToString();
                     }() +
                     "!"),
         "лишние данные после теста."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageOfRead(c.file), prefix + c.message) << c.what;
}

TEST(PlayerFile, BagsOfTheWrongClassAreRefused)
{
    TPlayerFixture f;
    TFastMemoryStream plain;
    const std::string profile = WriteObjectToString(f.profile, pfNoPocket);
    WriteStreamInteger(plain, 0);
    // The profile's bag fills both places. The second is right, so the refusal has to come from
    // the first, where a test belongs.
    for (int i = 0; i < 2; ++i) {
        WriteStreamInteger(plain, static_cast<int32_t>(profile.size()));
        WriteStreamRawString(plain, profile);
    }
    EXPECT_NE(MessageOfRead(WithPayload(plain.ToString())), "read");
}

TEST(PlayerFile, UnpackingStopsAtTheCap)
{
    // A bomb: a megabyte of zeros packs into about a kilobyte.
    const std::string bomb = WithPayload(std::string(1 << 20, '\0'));
    // The stored file is small, so the limit must apply to the unpacked size: 1048576 bytes
    // against the 65536 allowed below.
    EXPECT_LT(bomb.size(), 4096u);
    EXPECT_EQ(MessageOfRead(bomb, 65536),
              "Файл программы тестирования повреждён: данные теста слишком велики.");
    TPlayerFixture f;
    // A well-formed file is held to the limit too: the title's size and its 8 bytes take 12, and
    // the sizes of the other two parts bring it to 20, already over 16.
    EXPECT_EQ(MessageOfRead(f.Write("Тест"), 16),
              "Файл программы тестирования повреждён: данные теста слишком велики.");
}
