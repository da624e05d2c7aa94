/*
 * Checks the reader that lists the libraries an ELF shared library needs, on small images built in
 * memory and on the real kernel library. Valid images must give back the names in order. Damaged
 * ones must raise EElfError with a definite message, which ErrorOf turns into a string to compare.
 * The remaining tests cover the name length limit, many entries that share one string, and random
 * damage.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "kernel/ElfDependencies.h"
#include "kernel/tests/FakeElf.h"
#include "kernel/tests/KernelTestSupport.h"

namespace {

// Gives "ok" when the image is read without error. Only EElfError is caught, so another kind of
// exception leaves the function and fails the calling test.
std::string ErrorOf(const std::string& image)
{
    try {
        ReadElfNeeded(image);
    } catch (const EElfError& e) {
        return e.Message();
    }
    return "ok";
}

}  // namespace

TEST(ElfDependencies, NeededLibrariesOfEveryClassAndByteOrder)
{
    const std::vector<std::string> needed{"libtech_core.so", "libm.so.6", "libClassReg.so"};
    for (const bool is64 : {true, false}) {
        for (const bool big : {false, true}) {
            const TFakeElf elf = MakeFakeElf(needed, {is64, big});
            EXPECT_EQ(ReadElfNeeded(elf.Image), needed) << "64-bit " << is64 << ", big " << big;
        }
    }
    // A library that needs nothing is valid and gives an empty list, not an error.
    EXPECT_TRUE(ReadElfNeeded(MakeFakeElf({}).Image).empty());
}

TEST(ElfDependencies, RealLibraryOfTheBuild)
{
    // The kernel library needs our own transport and database libraries and the C library.
    const std::vector<std::string> needed = ReadElfNeededFromFile(OX_KERNEL_LIBRARY);
    const auto has = [&](const std::string& name) {
        return std::find(needed.begin(), needed.end(), name) != needed.end();
    };
    EXPECT_TRUE(has("libtech_transport.so"));
    EXPECT_TRUE(has("libtech_db.so"));
    EXPECT_TRUE(has("libc.so.6"));
}

TEST(ElfDependencies, FileThatIsNotALibrary)
{
    TTempDir dir;
    // The text has to be long enough to get past the length check; an empty file would be reported
    // as too short before its signature is looked at.
    WriteTextFile(dir.File("text.so"), "just text, long enough to hold a header........");
    EXPECT_EQ(ErrorOf(ReadTextFile(dir.File("text.so"))), "Invalid ELF file: no ELF signature.");
    try {
        ReadElfNeededFromFile(dir.File("missing.so"));
        FAIL() << "a missing file was read";
    } catch (const EElfError& e) {
        EXPECT_NE(e.Message().find("missing.so"), std::string::npos) << e.Message();
    }
    // A folder is not a file, and neither is a link followed.
    EXPECT_THROW(ReadElfNeededFromFile(dir.Path()), EElfError);
}

// Each case damages one field of a valid library and names the error it must give.
TEST(ElfDependencies, MalformedFilesAreOrdinaryErrors)
{
    using TDamage = std::function<void(TFakeElf&)>;
    // The damages rely on the layout MakeFakeElf gives for two names. Program header 0 is the
    // loaded segment and 1 the dynamic one. Dynamic entries 0 and 1 name the libraries, 2 holds
    // the string table's address and 3 its size, then comes the end marker. An entry is a tag
    // followed by a value, so the value starts at DynEntrySize / 2. Cutting the dynamic segment to
    // 3 * DynEntrySize therefore leaves entries 0 to 2 and drops the marker.
    const struct {
        const char* name;
        TDamage damage;
        // Only the middle of the message; the loop below adds the common beginning and the final
        // full stop.
        const char* message;
    } cases[] = {
        {"empty", [](TFakeElf& e) { e.Image.clear(); }, "the file is too short"},
        {"cut after the signature", [](TFakeElf& e) { e.Image.resize(20); },
         "the file header is cut short"},
        {"signature", [](TFakeElf& e) { e.Image[1] = 'X'; }, "no ELF signature"},
        {"class", [](TFakeElf& e) { e.Image[4] = 3; }, "unknown file class"},
        {"byte order", [](TFakeElf& e) { e.Image[5] = 0; }, "unknown byte order"},
        {"version", [](TFakeElf& e) { e.Image[6] = 2; }, "unknown version"},
        {"executable", [](TFakeElf& e) { e.Put(16, 2, 2); }, "not a shared library"},
        {"no program headers", [](TFakeElf& e) { e.Put(e.PhCountField(), 0, 2); },
         "no program headers"},
        {"extended header count", [](TFakeElf& e) { e.Put(e.PhCountField(), 0xFFFF, 2); },
         "too many program headers"},
        {"small program header entries", [](TFakeElf& e) { e.Put(e.PhEntrySizeField(), 8, 2); },
         "program header entries are too small"},
        {"program headers beyond the end",
         [](TFakeElf& e) { e.PutWord(e.PhOffsetField(), e.Image.size() - 10); },
         "the program headers lie outside the file"},
        {"program header offset wraps around",
         [](TFakeElf& e) { e.PutWord(e.PhOffsetField(), ~0ull); },
         "the program headers lie outside the file"},
        {"no dynamic segment", [](TFakeElf& e) { e.Put(e.PhOffset + e.PhEntrySize, 4, 4); },
         "no dynamic segment"},
        {"two dynamic segments", [](TFakeElf& e) { e.Put(e.PhOffset, 2, 4); },
         "more than one dynamic segment"},
        {"dynamic segment beyond the end",
         [](TFakeElf& e) { e.PutWord(e.SegmentFileSizeField(1), e.Image.size()); },
         "the dynamic segment lies outside the file"},
        {"dynamic segment without end marker",
         [](TFakeElf& e) { e.PutWord(e.SegmentFileSizeField(1), 3 * e.DynEntrySize); },
         "the dynamic segment has no end marker"},
        {"no string table", [](TFakeElf& e) { e.PutWord(e.DynEntry(2), 7); },
         "needed libraries without a string table"},
        {"two string tables", [](TFakeElf& e) { e.PutWord(e.DynEntry(3), 5); },
         "more than one string table"},
        {"string table outside the loaded segment",
         [](TFakeElf& e) { e.PutWord(e.DynEntry(2) + e.DynEntrySize / 2, 0x9000); },
         "the string table lies outside the loaded segments"},
        {"string table longer than its segment",
         [](TFakeElf& e) { e.PutWord(e.DynEntry(3) + e.DynEntrySize / 2, e.Image.size()); },
         "the string table lies outside the loaded segments"},
        {"loaded segment claims more than the file",
         [](TFakeElf& e) {
             // Two fields change together here. With the segment's size at its maximum, the
             // oversized string table would fit the segment as declared, so only a comparison with
             // the real file size can reject it. The string table ends the image and does not
             // start at 0, so a size of the whole image runs past the end.
             e.PutWord(e.SegmentFileSizeField(0), ~0ull);
             e.PutWord(e.DynEntry(3) + e.DynEntrySize / 2, e.Image.size());
         },
         "the string table lies outside the loaded segments"},
        {"name beyond the string table",
         [](TFakeElf& e) { e.PutWord(e.DynEntry(0) + e.DynEntrySize / 2, e.StringsSize); },
         "a library name lies outside the string table"},
        {"name at the terminating zero",
         [](TFakeElf& e) { e.PutWord(e.DynEntry(0) + e.DynEntrySize / 2, 0); },
         "a library name is empty"},
        {"unterminated name", [](TFakeElf& e) { e.Image.back() = 'x'; },
         "a library name is unterminated or too long"},
    };
    for (const auto& c : cases) {
        for (const bool is64 : {true, false}) {
            // A fresh image for each run keeps damages from adding up. Passing !is64 as the byte
            // order covers both orders in two runs: 64-bit little-endian and 32-bit big-endian.
            TFakeElf elf = MakeFakeElf({"libone.so", "libtwo.so"}, {is64, !is64});
            c.damage(elf);
            // The full text is compared, so a damage that is caught by a different check than the
            // intended one fails as well.
            EXPECT_EQ(ErrorOf(elf.Image), std::string("Invalid ELF file: ") + c.message + ".")
                << c.name << (is64 ? " (64-bit)" : " (32-bit)");
        }
    }
}

TEST(ElfDependencies, NamesUpToTheLongestFileName)
{
    // Tests both sides of the limit: a name of exactly kMaxElfNeededName characters is accepted,
    // one more is refused. The error is the same as for a missing terminator.
    const std::string longest(kMaxElfNeededName, 'n');
    EXPECT_EQ(ReadElfNeeded(MakeFakeElf({longest}).Image), std::vector<std::string>{longest});
    EXPECT_EQ(ErrorOf(MakeFakeElf({longest + "n"}).Image),
              "Invalid ELF file: a library name is unterminated or too long.");
}

// Many entries naming one long string: each name is scanned at most up to the name limit,
// so the work stays proportional to the file.
TEST(ElfDependencies, ManyEntriesSharingOneNameStayLinear)
{
    const std::string name(kMaxElfNeededName, 'y');
    // The other names are a single character, which keeps the string table small until the entries
    // are redirected below.
    std::vector<std::string> needed(20000, "x");
    needed[0] = name;
    TFakeElf elf = MakeFakeElf(needed);
    // Offset 0 of the string table is its leading zero byte, so offset 1 is where the first,
    // longest name starts. After this loop all 20000 entries point at it.
    for (int i = 0; i < 20000; ++i)
        elf.PutWord(elf.DynEntry(i) + elf.DynEntrySize / 2, 1);
    const std::vector<std::string> names = ReadElfNeeded(elf.Image);
    ASSERT_EQ(names.size(), 20000u);
    EXPECT_EQ(names.front(), name);
    EXPECT_EQ(names.back(), name);
}

// Random damage to valid libraries of both classes and to the head of a real one: every
// outcome is a list of names or EElfError, never another failure (the sanitizer builds
// watch the reads).
TEST(ElfDependencies, FuzzedFilesGiveNamesOrAnError)
{
    std::vector<std::string> seeds{
        MakeFakeElf({"libone.so", "libtwo.so.1"}).Image,
        MakeFakeElf({"liba.so", "libb.so", "libc.so"}, {false, true}).Image,
        ReadTextFile(OX_KERNEL_LIBRARY),
    };
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    int errors = 0, successes = 0;
    // The three seeds take turns by round % 3, which gives each of them 1000 rounds.
    for (int round = 0; round < 3000; ++round) {
        // Damaged in place and restored afterwards: the real library is large.
        std::string& image = seeds[static_cast<size_t>(round) % seeds.size()];
        // Keeps the damage within the first 4096 bytes, where the file header lies; spread over
        // the whole real library, most changes would miss the structures being read.
        const size_t span = std::min<size_t>(image.size(), 4096);
        std::vector<std::pair<size_t, char>> saved;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % span;
            // The old byte has to be saved before it is overwritten. The same position may be
            // drawn twice in one round, which adds two entries for it.
            saved.emplace_back(at, image[at]);
            image[at] = static_cast<char>(random() & 0xFF);
        }
        size_t length = image.size();
        // About one round in four also cuts the file short. The modulus is size + 1, so lengths
        // from 0 up to the full size can occur. Only the view gets shorter; the image keeps its
        // size for the next round.
        if (random() % 4 == 0)
            length = random() % (image.size() + 1);
        try {
            const std::vector<std::string> names =
                ReadElfNeeded(std::string_view(image.data(), length));
            // Names that come out of a damaged file must still keep the reader's promise: not
            // empty and within the limit.
            for (const std::string& name : names)
                EXPECT_TRUE(!name.empty() && name.size() <= kMaxElfNeededName);
            ++successes;
        } catch (const EElfError&) {
            ++errors;
        }
        // Undone in reverse because of repeated positions. If byte 10 went from A to B and then to
        // C, the list holds A, B; going backwards writes B and then A, while going forwards would
        // leave B in the seed.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            image[it->first] = it->second;
    }
    // Both outcomes must occur, otherwise the damage was too weak or too strong to exercise the
    // accepting and the refusing paths.
    EXPECT_GT(errors, 0);
    EXPECT_GT(successes, 0);
}
