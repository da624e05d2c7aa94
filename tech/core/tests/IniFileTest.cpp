/*
 * Checks TIniFile by parsing texts in memory and files in a temporary folder, then comparing
 * lookups, section lists and the reported problems. Bad lines do not stop the parsing: they are
 * gathered in Problems() while the sound lines stay readable, and a path that exists but cannot be
 * read throws. ValueOfList and SetValueOfList are tested here too, because they work on the
 * name=value lists that ReadSectionValues returns.
 */
#include "tech/core/IniFile.h"

#include <gtest/gtest.h>

#include "tech/core/MiscUtils.h"
#include "tech/core/tests/StreamsTestStreams.h"
#include "tech/core/Exceptions.h"

namespace {

// Packs many odd forms into one text: a byte order mark, mixed line ends, blanks around a name and
// its value, a key before the first section, a repeated key, and one section given twice in
// different case.
const char* const kSample = "\xEF\xBB\xBF; a comment\n"
                            "orphan=ignored\n"
                            "[Subsystems]\r\n"
                            "  Kernel = 1 \r\n"
                            "LogonProxy=yes\n"
                            "Node=\n"
                            "# another comment\n"
                            "[database]\n"
                            "DBPath=/data/x.oxeldb\n"
                            "DBPassword=a=b\n"
                            "dbpath=/second/ignored\n"
                            "[Узел]\n"
                            "Имя=Первый\n"
                            "[SUBSYSTEMS]\n"
                            "Extra=1\n"
                            "Kernel=0\n";

TEST(IniFileTest, ReadsValuesWithoutRegardToCase)
{
    const TIniFile ini = TIniFile::FromText(kSample);
    // The blanks around "Kernel = 1" are trimmed, and Kernel=0 in the later [SUBSYSTEMS] block
    // does not replace the 1.
    EXPECT_EQ(ini.ReadString("SUBSYSTEMS", "kernel", "?"), "1");
    EXPECT_EQ(ini.ReadString("Database", "DBPATH", "?"), "/data/x.oxeldb");
    // Only the first "=" separates; the first occurrence of a key wins.
    EXPECT_EQ(ini.ReadString("Database", "DBPassword", "?"), "a=b");
    // Section and key both differ in case from the text, so the folding must cover Cyrillic as
    // well as ASCII.
    EXPECT_EQ(ini.ReadString("узел", "ИМЯ", "?"), "Первый");
    // Extra stands only in the second block, so both blocks must be read as one section.
    EXPECT_EQ(ini.ReadString("Subsystems", "Extra", "?"), "1");
    EXPECT_EQ(ini.ReadString("Subsystems", "Missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("NoSection", "Kernel", "dflt"), "dflt");
    // A key with nothing after "=" is present and gives an empty text; the default is for a
    // missing key or section.
    EXPECT_EQ(ini.ReadString("Subsystems", "Node", "dflt"), "");
    EXPECT_FALSE(ini.ValueExists("Subsystems", "orphan"));
    EXPECT_TRUE(ini.SectionExists("DATABASE"));
    EXPECT_FALSE(ini.SectionExists("Datastore"));
}

TEST(IniFileTest, BooleansAreOneOrAnythingElse)
{
    const TIniFile ini = TIniFile::FromText(kSample);
    EXPECT_TRUE(ini.ReadBool("Subsystems", "Kernel", false));
    // A present value other than "1" is false even when the default is true, so the default
    // decides only for a missing key.
    EXPECT_FALSE(ini.ReadBool("Subsystems", "LogonProxy", true));  // "yes"
    EXPECT_FALSE(ini.ReadBool("Subsystems", "Node", true));        // blank
    EXPECT_TRUE(ini.ReadBool("Subsystems", "Missing", true));
    EXPECT_FALSE(ini.ReadBool("Subsystems", "Missing", false));
}

TEST(IniFileTest, SectionValuesKeepFileOrder)
{
    const TIniFile ini = TIniFile::FromText(kSample);
    EXPECT_EQ(ini.ReadSectionValues("database"),
              (std::vector<std::string>{"DBPath=/data/x.oxeldb", "DBPassword=a=b",
                                        "dbpath=/second/ignored"}));
    // Both blocks are joined and the repeated Kernel is kept, though ReadString would see only the
    // first one.
    EXPECT_EQ(
        ini.ReadSectionValues("Subsystems"),
        (std::vector<std::string>{"Kernel=1", "LogonProxy=yes", "Node=", "Extra=1", "Kernel=0"}));
    EXPECT_TRUE(ini.ReadSectionValues("None").empty());
    EXPECT_EQ(ValueOfList(ini.ReadSectionValues("database"), "DBPATH"), "/data/x.oxeldb");
}

TEST(IniFileTest, FilesAreReadAndNeverWritten)
{
    TTempDir dir;
    const std::string name = dir.File("a.ini");
    streams_test::WriteFile(name, "[Hub]\nRequestTimeout=250\n");
    const TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("hub", "requesttimeout", ""), "250");
    EXPECT_EQ(streams_test::ReadFile(name), "[Hub]\nRequestTimeout=250\n");

    EXPECT_TRUE(ini.Exists());
    EXPECT_TRUE(ini.Problems().empty());

    // A missing file acts as an empty configuration: no exception, no sections, and no file
    // created by the attempt.
    const TIniFile missing(dir.File("missing.ini"));
    EXPECT_FALSE(missing.Exists());
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.ini")));

    // A folder in place of the file cannot be read, and the reason is given.
    std::filesystem::create_directory(dir.File("folder.ini"));
    try {
        TIniFile folder(dir.File("folder.ini"));
        ADD_FAILURE() << "read a folder";
    } catch (const Exception& e) {
        // 21 is EISDIR on Linux, and the text in brackets is the system's own wording for it.
        EXPECT_EQ(e.Message(), "Can't read configuration file \"" + dir.File("folder.ini") +
                                   "\": error 21 (Is a directory).");
    }
}

TEST(IniFileTest, LinesThatMakeNoSenseAreNamed)
{
    // Each of these used to be skipped without a word, so a misspelt [Datastore] section
    // quietly gave the default data folder.
    const struct {
        const char* name;
        // A std::string can hold zero bytes. The UTF-16 case passes its length, 18, because a
        // plain C string would end right after "[".
        std::string text;
        std::vector<std::string> problems;
    } cases[] = {
        {"sound",
         "\xEF\xBB\xBF; comment\n# comment\n\n[Datastore] ; note\r\nLocation = /srv\r\n"
         "Empty=\n",
         {}},
        {"blank before =", "[Datastore]\nLocation /srv/data\n", {"line 2: no \"=\""}},
        {"no section", "Location=/srv\n[Database]\n", {"line 1: outside any section"}},
        {"unclosed section",
         "[Datastore\nLocation=/srv\n",
         {"line 1: no \"]\" after the section name"}},
        {"empty section name", "[ ]\nLocation=/srv\n", {"line 1: section without a name"}},
        {"no name", "[Datastore]\n=/srv\n", {"line 2: no name before \"=\""}},
        {"old Mac line ends", "[Datastore]\rLocation=/srv\r", {"line 1: text after \"]\""}},
        {"another code page",
         "[Datastore]\nLocation=/srv/\xE4\xE0\xED\xED\xFB\xE5\n",
         {"line 2: not UTF-8 text"}},
        {"UTF-16",
         std::string("\xFF\xFE[\0D\0]\0\r\0\n\0L\0=\0x\0", 18),
         {"line 1: not UTF-8 text", "line 2: not UTF-8 text"}},
        {"several",
         "x\n[A]\ny\n[B\n",
         {"line 1: outside any section", "line 3: no \"=\"",
          "line 4: no \"]\" after the section name"}},
    };
    for (const auto& c : cases) {
        const TIniFile ini = TIniFile::FromText(c.text);
        EXPECT_EQ(ini.Problems(), c.problems) << c.name;
    }
    // The reading itself is unchanged: sound lines still count.
    EXPECT_EQ(TIniFile::FromText(cases[0].text).ReadString("Datastore", "Location", ""), "/srv");
    // Repeated keys, a repeated section and an empty value are not problems; only the orphan line
    // is.
    EXPECT_EQ(TIniFile::FromText(kSample).Problems(),
              std::vector<std::string>{"line 2: outside any section"});
}

// Names that differ only in bytes that are not UTF-8 (a file saved in another code page)
// never merge into one section or one key: such lines are refused and reported, and the
// name=value lists keep them apart.
TEST(IniFileTest, NamesDifferingOnlyInInvalidBytesNeverMerge)
{
    const TIniFile ini = TIniFile::FromText("[Node]\n"
                                            "Name\xE0=first\n"
                                            "Name\xE1=second\n");
    // The refused lines are not stored, so both lookups fall back to the default.
    EXPECT_EQ(ini.ReadString("Node", "Name\xE0", "?"), "?");
    EXPECT_EQ(ini.ReadString("Node", "Name\xE1", "?"), "?");
    EXPECT_EQ(ini.Problems().size(), 2u);
    // The letters still match in any case, but the bytes 0x80 and 0x81 must match exactly.
    EXPECT_EQ(ValueOfList({"Key\x80=a", "Key\x81=b"}, "KEY\x81"), "b");
    EXPECT_EQ(ValueOfList({"Key\x80=a", "Key\x81=b"}, "KEY\x80"), "a");
}

TEST(IniFileTest, ListValuesAreSetInPlace)
{
    std::vector<std::string> list{"DBPath=a", "MinDiskFreeSpace=0"};
    // The entry keeps its place but takes the new spelling of the name: "DBPath=a" becomes
    // "dbpath=b".
    SetValueOfList(list, "dbpath", "b");
    // No entry has this name, so a new one is added at the end.
    SetValueOfList(list, "DBUserName", "OXEL");
    EXPECT_EQ(list,
              (std::vector<std::string>{"dbpath=b", "MinDiskFreeSpace=0", "DBUserName=OXEL"}));
    EXPECT_EQ(ValueOfList(list, "Missing", "x"), "x");
}

}  // namespace
