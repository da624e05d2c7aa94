/*
 * Checks how ini text is parsed and looked up, from a string and from a file, and how "key=value"
 * lists are read and changed. Three tests share one sample that packs the awkward cases together;
 * the others bring their own text. Lookups by name give the first match, while section listings
 * show the entries as they stand, repeated keys included.
 */
#include "kernel/IniFile.h"

#include <gtest/gtest.h>

#include "kernel/tests/KernelTestSupport.h"
#include "tech/core/Exceptions.h"

namespace {

// Holds a byte order mark, a key before any section, mixed line ends, blanks around a name and its
// value, a key repeated in another case and a section opened twice. The tests below count on
// these, so a change here can alter what several of them prove.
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
    // Blanks and the carriage return are trimmed from the value, and the later Kernel=0 under
    // [SUBSYSTEMS] does not replace it.
    EXPECT_EQ(ini.ReadString("SUBSYSTEMS", "kernel", "?"), "1");
    EXPECT_EQ(ini.ReadString("Database", "DBPATH", "?"), "/data/x.oxeldb");
    // Only the first "=" separates; the first occurrence of a key wins.
    EXPECT_EQ(ini.ReadString("Database", "DBPassword", "?"), "a=b");
    // Case is ignored for Cyrillic letters too, in section and key alike.
    EXPECT_EQ(ini.ReadString("узел", "ИМЯ", "?"), "Первый");
    // Extra stands under the second heading, so headings that differ in case make one section.
    EXPECT_EQ(ini.ReadString("Subsystems", "Extra", "?"), "1");
    EXPECT_EQ(ini.ReadString("Subsystems", "Missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("NoSection", "Kernel", "dflt"), "dflt");
    // A key with nothing after "=" exists, so its empty value is returned and not the default.
    EXPECT_EQ(ini.ReadString("Subsystems", "Node", "dflt"), "");
    EXPECT_FALSE(ini.ValueExists("Subsystems", "orphan"));
    EXPECT_TRUE(ini.SectionExists("DATABASE"));
    EXPECT_FALSE(ini.SectionExists("Datastore"));
}

// The default counts just for a missing key. Each default for a present key is the opposite of the
// expected result, so falling back to it would fail the test.
TEST(IniFileTest, BooleansAreOneOrAnythingElse)
{
    const TIniFile ini = TIniFile::FromText(kSample);
    EXPECT_TRUE(ini.ReadBool("Subsystems", "Kernel", false));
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
    // Names keep the file's spelling but lose the blanks around "=", and the entries of the second
    // heading follow those of the first. Kernel is listed twice, unlike in a lookup.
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
    WriteTextFile(name, "[Hub]\nRequestTimeout=250\n");
    const TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("hub", "requesttimeout", ""), "250");
    EXPECT_EQ(ReadTextFile(name), "[Hub]\nRequestTimeout=250\n");

    const TIniFile missing(dir.File("missing.ini"));
    // A missing file reads as an empty one, without an error, and reading does not create it.
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.ini")));

    // A folder in place of the file cannot be read.
    std::filesystem::create_directory(dir.File("folder.ini"));
    EXPECT_THROW(TIniFile(dir.File("folder.ini")), Exception);
}

// Names that differ only in bytes that are not UTF-8 (a file saved in another code page) are
// different names: they must not merge into one section or one key.
TEST(IniFileTest, NamesDifferingOnlyInInvalidBytesStayApart)
{
    // None of these bytes forms valid UTF-8 where it stands. Folding case by decoding, with one
    // replacement character for whatever is invalid, would make the names equal.
    const TIniFile ini = TIniFile::FromText("[Node\xC0]\n"
                                            "Name\xE0=first\n"
                                            "Name\xE1=second\n"
                                            "[Node\xC1]\n"
                                            "Name\xE0=third\n"
                                            "[NODE\xC0]\n"
                                            "Extra=1\n");
    // [NODE\xC0] joins the first section, which keeps its first spelling.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Node\xC0", "Node\xC1"}));
    EXPECT_EQ(ini.ReadString("node\xC0", "NAME\xE0", "?"), "first");
    EXPECT_EQ(ini.ReadString("Node\xC0", "Name\xE1", "?"), "second");
    EXPECT_EQ(ini.ReadString("Node\xC1", "Name\xE0", "?"), "third");
    // The key with \xE1 stands under the \xC0 section alone; finding it here would mean the two
    // had merged.
    EXPECT_EQ(ini.ReadString("Node\xC1", "Name\xE1", "?"), "?");
    EXPECT_EQ(ini.ReadString("Node\xC0", "Extra", "?"), "1");  // case still ignored
    EXPECT_FALSE(ini.SectionExists("Node\xC2"));
    EXPECT_EQ(ValueOfList({"Key\x80=a", "Key\x81=b"}, "KEY\x81"), "b");
}

// A key that is found keeps its place but takes the caller's spelling, so DBPath=a becomes
// dbpath=b; a new key goes to the end.
TEST(IniFileTest, ListValuesAreSetInPlace)
{
    std::vector<std::string> list{"DBPath=a", "MinDiskFreeSpace=0"};
    SetValueOfList(list, "dbpath", "b");
    SetValueOfList(list, "DBUserName", "OXEL");
    EXPECT_EQ(list,
              (std::vector<std::string>{"dbpath=b", "MinDiskFreeSpace=0", "DBUserName=OXEL"}));
    EXPECT_EQ(ValueOfList(list, "Missing", "x"), "x");
}

}  // namespace
