// The text form of account lists: the export's lines, the import's field rules, group lines,
// errors with their lines, and the files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mod/oxelToolsVisual/UserTextFormat.h"
#include "testing/ExceptionMessage.h"
#include "testing/HeapUsage.h"
#include "testing/TempDir.h"

namespace {

// Makes the extended type even for groups, because Describe() casts each entry to it.
std::unique_ptr<TExtSubjectInfo> Entry(const std::string& name, TSubjectKind kind,
                                       const std::string& extra = {})
{
    auto e = std::make_unique<TExtSubjectInfo>();
    e->Name = name;
    e->Kind = kind;
    e->Extra = extra;
    return e;
}

// Entries form one flat list in which a group owns the users after it, up to the next group. The
// names have three, two and one words to cover each number of empty name fields.
TSubjectList TwoGroups()
{
    TSubjectList list;
    list.push_back(Entry("Группа 1", skGroup));
    list.push_back(Entry("Иванов Иван Иванович", skUser, "пароль1"));
    list.push_back(Entry("Петров Пётр", skUser, "p2"));
    list.push_back(Entry("Группа 2", skGroup));
    list.push_back(Entry("Сидоров", skUser, "три"));
    return list;
}

// "kind|name|extra" of each entry.
std::vector<std::string> Describe(const TSubjectList& list)
{
    // The cast to a reference throws on an entry of another type. In the expected strings kind 1
    // is a group and kind 2 a user.
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(std::to_string(e->Kind) + "|" + e->Name + "|" +
                      dynamic_cast<const TExtSubjectInfo&>(*e).Extra);
    return out;
}

}  // namespace

// The first flag adds passwords, the second divides the name by tabs. With tabs the empty name
// fields keep their places, so "Сидоров" becomes the name, three tabs and "три", and a password
// stays in the fourth field. Without tabs the full name is written as it is.
TEST(UserTextFormatTest, ExportWritesTabsPasswordsAndThreeEmptyLinesBeforeLaterGroups)
{
    const TSubjectList list = TwoGroups();
    EXPECT_EQ(FormatUserEntries(list, true, true),
              (std::vector<std::string>{"Группа 1:", "Иванов\tИван\tИванович\tпароль1",
                                        "Петров\tПётр\t\tp2", "", "", "",
                                        "Группа 2:", "Сидоров\t\t\tтри"}));
    EXPECT_EQ(FormatUserEntries(list, false, true),
              (std::vector<std::string>{"Группа 1:", "Иванов\tИван\tИванович", "Петров\tПётр\t", "",
                                        "", "", "Группа 2:", "Сидоров\t\t"}));
    EXPECT_EQ(FormatUserEntries(list, false, false),
              (std::vector<std::string>{"Группа 1:", "Иванов Иван Иванович", "Петров Пётр", "", "",
                                        "", "Группа 2:", "Сидоров"}));
}

// Parsing the exported lines has to give back the same entries, and the two maps between lines and
// entries have to agree.
TEST(UserTextFormatTest, ExportWithPasswordsImportsBackToTheSameNamesAndPasswords)
{
    const TSubjectList list = TwoGroups();
    const TUserImport back = ParseUserLines(FormatUserEntries(list, true, true), true);
    EXPECT_EQ(Describe(back.Entries), Describe(list));
    EXPECT_EQ(back.UserCount, 3);
    EXPECT_EQ(back.LineEntries, (std::vector<int>{0, 1, 2, -1, -1, -1, 3, 4}));
    EXPECT_EQ(back.LineOfEntry(3), 6);
    EXPECT_EQ(back.LineOfEntry(-1), -1);
    EXPECT_EQ(back.LineOfEntry(99), -1);
    EXPECT_TRUE(back.EmptyPasswordLines.empty());
}

TEST(UserTextFormatTest, UserLinesFollowTheFieldRules)
{
    // The last number is how many name fields were completed, from 0 for an empty line to 3. A
    // password is read only after all three, which is why an empty middle name still needs its
    // tab. It runs to the next tab, loses its outer blanks and keeps the inner ones: "пар оль".
    const struct {
        const char* line;
        bool passwords;
        const char* last;
        const char* first;
        const char* middle;
        const char* password;
        int completed;
    } cases[] = {
        {"Иванов Иван Иванович", false, "Иванов", "Иван", "Иванович", "", 3},
        {"  Иванов  Иван", false, "Иванов", "Иван", "", "", 2},
        {"Иванов\tИван\tИванович\tпароль", true, "Иванов", "Иван", "Иванович", "пароль", 3},
        {"Иванов\tИван\tИванович\tпароль", false, "Иванов", "Иван", "Иванович", "", 3},
        {"Иванов\tИван\t\t  пар оль  \tлишнее", true, "Иванов", "Иван", "", "пар оль", 3},
        // Blanks then a tab end one field only.
        {"Иванов \tИван  \t Петрович \t пароль", true, "Иванов", "Иван", "Петрович", "пароль", 3},
        {"Иванов Иван Петрович пароль", true, "Иванов", "Иван", "Петрович", "пароль", 3},
        // Two tabs leave the first name empty and put the next word in the middle name.
        {"Иванов\t\tИван", false, "Иванов", "", "Иван", "", 3},
        // A tab at the start, or after blanks that followed a tab, completes an empty field.
        {"\tИванов", false, "", "Иванов", "", "", 2},
        {"Иванов\t \tИван", false, "Иванов", "", "Иван", "", 3},
        // Fewer than three fields: no password, the rest ignored.
        {"Иванов\tИван", true, "Иванов", "Иван", "", "", 2},
        {"Иванов", true, "Иванов", "", "", "", 1},
        {"", true, "", "", "", "", 0},
    };
    for (const auto& c : cases) {
        const TUserLineFields f = ReadUserLineFields(c.line, c.passwords);
        EXPECT_EQ(f.Last, c.last) << c.line;
        EXPECT_EQ(f.First, c.first) << c.line;
        EXPECT_EQ(f.Middle, c.middle) << c.line;
        EXPECT_EQ(f.Password, c.password) << c.line;
        EXPECT_EQ(f.Completed, c.completed) << c.line;
    }
}

TEST(UserTextFormatTest, ImportTableOfGroupAndUserLines)
{
    const struct {
        std::vector<std::string> lines;
        bool passwords;
        std::vector<std::string> entries;  // or the error
        int errorLine;
    } cases[] = {
        {{"  Первая   группа  :\t ", "Иванов  Иван", " \t", "Вторая:", "Петров\tПётр\t\tpw"},
         true,
         {"1|Первая группа|", "2|Иванов Иван|", "1|Вторая|", "2|Петров Пётр|pw"},
         -1},
        // A password column is ignored when passwords are generated.
        {{"Г:", "Петров\tПётр\t\tpw"}, false, {"1|Г|", "2|Петров Пётр|"}, -1},
        {{"Г:", "Иванов", "Группа: x"}, true, {"Лишние данные после символа \":\"."}, 2},
        {{"Г:", "Иванов\tИван\t\tпа\\роль"}, true, {"Недопустимый пароль."}, 1},
        {{"Иванов\t\tИван"}, false, {}, 0},
        {{"Г:", "  ", "\t\tИванов"}, false, {}, 2},
        {{":"}, false, {}, 0},
    };
    for (const auto& c : cases) {
        const std::string what = c.lines.back();
        try {
            const TUserImport result = ParseUserLines(c.lines, c.passwords);
            // Reached when nothing was thrown, so it fails for a case that expected an error.
            EXPECT_EQ(c.errorLine, -1) << what;
            EXPECT_EQ(Describe(result.Entries), c.entries) << what;
        } catch (const EUserImportError& e) {
            EXPECT_EQ(static_cast<int>(e.Line()), c.errorLine) << what;
            // Cases with no expected text check the line alone, and that some message is given.
            if (!c.entries.empty())
                EXPECT_EQ(e.Message(), c.entries[0]) << what;
            else
                EXPECT_FALSE(e.Message().empty()) << what;
        }
    }
}

TEST(UserTextFormatTest, EmptyPasswordsAreCountedOnlyWhenPasswordsAreImported)
{
    const std::vector<std::string> lines = {"Г:", "Иванов Иван", "Петров\tПётр\t\tpw",
                                            "Сидоров\t\t\t"};
    EXPECT_EQ(ParseUserLines(lines, true).EmptyPasswordLines, (std::vector<size_t>{1, 3}));
    EXPECT_TRUE(ParseUserLines(lines, false).EmptyPasswordLines.empty());
}

// Blank lines are skipped when looking for a header, but the new one goes above them, at the very
// top. A text that already starts with a group keeps it, even when the name differs, and an empty
// text gets the header alone.
TEST(UserTextFormatTest, GroupHeaderGoesOnTopOnlyWhenTheTextStartsWithoutOne)
{
    std::vector<std::string> lines = {" ", "Иванов"};
    InsertGroupHeader(lines, "Г");
    EXPECT_EQ(lines, (std::vector<std::string>{"Г:", " ", "Иванов"}));
    InsertGroupHeader(lines, "Другая");
    EXPECT_EQ(lines.size(), 3u);
    std::vector<std::string> none;
    InsertGroupHeader(none, "Г");
    EXPECT_EQ(none, (std::vector<std::string>{"Г:"}));
}

TEST(UserTextFormatTest, FilesAreUtf8AndAFileWithPasswordsIsPrivate)
{
    TTempDir dir;
    const std::string name = dir.File("users.txt");
    // A cleared mask lets the requested permissions through unchanged, so the private 0600 can be
    // told from the ordinary 0666.
    const mode_t old = umask(0);
    SaveUserTextFile(name, {"Г:", "Иванов\t\t\tпароль"}, true);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SaveUserTextFile(dir.File("plain.txt"), {"Г:"}, false);
    ASSERT_EQ(stat(dir.File("plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    umask(old);
    EXPECT_EQ(LoadUserTextFile(name), (std::vector<std::string>{"Г:", "Иванов\t\t\tпароль"}));

    // The first byte, C8, is 200 in decimal, the code named in the message; the byte after it is
    // no UTF-8 continuation.
    std::ofstream(dir.File("cp1251.txt")) << "\xC8\xE2\xE0\xED\xEE\xE2\n";
    EXPECT_EQ(MessageOf([&] { LoadUserTextFile(dir.File("cp1251.txt")); }),
              "Can't convert character with code 200 (\"\\xC8\") to Unicode.");

    // Far larger than any roster: refused before it is read. (Lines of blanks, so that only
    // the size is too large.)
    const std::string huge = dir.File("huge.txt");
    // Lines of 64 bytes keep the other limits out of the way: 16 MiB divided by 64 is 262144
    // lines, below 300000, and each is far shorter than 4 KB. The resize then brings the text to
    // exactly one byte over the size limit.
    std::string text = "Г:\n";
    while (text.size() + 64 <= static_cast<size_t>(kMaxUserTextFileSize))
        text += std::string(63, ' ') + "\n";
    text.resize(static_cast<size_t>(kMaxUserTextFileSize) + 1, ' ');
    std::ofstream(huge, std::ios::binary) << text;
    EXPECT_EQ(MessageOf([&] { LoadUserTextFile(huge); }),
              "Файл \"" + huge + "\" слишком велик для списка пользователей (больше 16 МБ).");
    // Cutting that one byte gives a file of exactly the limit, which has to load.
    std::filesystem::resize_file(huge, kMaxUserTextFileSize);
    EXPECT_EQ(LoadUserTextFile(huge).front(), "Г:");
}

// Lines are counted before they are split: a file of line breaks within the size limit does
// not become millions of strings. A lone CR ends a line as LF and CR LF do.
TEST(UserTextFormatTest, AFileOfTooManyLinesIsRefusedBeforeItIsSplit)
{
    TTempDir dir;
    const std::string name = dir.File("lines.txt");
    const std::string tooMany =
        "В файле \"" + name + "\" слишком много строк для списка пользователей (больше 300000).";
    const std::string tooLong =
        "В файле \"" + name + "\" строка 2 слишком длинная для списка пользователей (больше 4 КБ).";
    // One break short of the limit: with the header's own line it makes exactly kMaxUserTextLines.
    // Any text after it, even without a line break, is one line too many.
    const std::string most(kMaxUserTextLines - 1, '\n');
    std::string mostCRLF;
    // Counts from 1, so it adds kMaxUserTextLines - 1 pairs. A CR LF pair has to count as one
    // line, or this file would seem to have nearly twice as many.
    for (int64_t i = 1; i < kMaxUserTextLines; ++i)
        mostCRLF += "\r\n";
    // The cases stand in pairs on either side of a limit, for each kind of line ending. The files
    // filled with breaks are of the allowed size, so the number of lines has to refuse them. A
    // line of exactly kMaxUserTextLineBytes passes and one byte more does not, with or without a
    // break at its end.
    const struct {
        std::string Text;
        size_t Lines;         // 0: refused
        std::string Message;  // of the refusal
    } cases[] = {
        {"Г:\n" + most, kMaxUserTextLines, ""},
        {"Г:\n" + most + "Иванов", 0, tooMany},
        {"Г:\r\n" + mostCRLF, kMaxUserTextLines, ""},
        {"Г:\r\n" + mostCRLF + "Иванов\r\n", 0, tooMany},
        {"Г:\r" + std::string(kMaxUserTextLines - 1, '\r'), kMaxUserTextLines, ""},
        {"Г:\r" + std::string(kMaxUserTextLines, '\r'), 0, tooMany},
        {"Г:\n\n" + most, 0, tooMany},
        {std::string(kMaxUserTextFileSize, '\n'), 0, tooMany},
        {std::string(kMaxUserTextFileSize, '\r'), 0, tooMany},
        {"Г:\r\n" + std::string(kMaxUserTextLineBytes, ' ') + "\n", 2, ""},
        {"Г:\r\n" + std::string(kMaxUserTextLineBytes + 1, ' ') + "\n", 0, tooLong},
        {"Г:\r" + std::string(kMaxUserTextLineBytes + 1, 'x'), 0, tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        // The same name is used again because the expected messages contain it; truncating removes
        // the case before.
        std::ofstream(name, std::ios::binary | std::ios::trunc) << c.Text;
        if (c.Lines == 0) {
            EXPECT_EQ(MessageOf([&] { LoadUserTextFile(name); }), c.Message);
        } else {
            const std::vector<std::string> lines = LoadUserTextFile(name);
            EXPECT_EQ(lines.size(), c.Lines);
            EXPECT_EQ(lines.front().substr(0, 16), "Г:");  // (a long line not printed)
        }
    }
}

// A break ends a line and does not start another, so "a" with a CR is one line and an empty text
// has none. CR LF is one break, but LF followed by CR is two, giving two empty lines.
TEST(UserTextFormatTest, LinesEndAtLFAtCRLFAndAtALoneCR)
{
    const struct {
        const char* Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"a\r\nb\n\nc\n", {"a", "b", "", "c"}},
        {"a\rb\r\rc\r", {"a", "b", "", "c"}},
        {"a\r\n\r\nb\n\r", {"a", "", "b", ""}},
        {"\r\n", {""}},
        {"\n\r", {"", ""}},
        {"a\r", {"a"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitTextLines(c.Text), c.Lines) << c.Text;
}

// A file of one 16 MiB line (a name, then tabs) is no list of users: the read stops at the
// line's first kMaxUserTextLineBytes, before the file is held, converted or split.
TEST(UserTextFormatTest, AFileWithALineLongerThanAUsersIsRefusedAsItIsRead)
{
    TTempDir dir;
    const std::string name = dir.File("one line.txt");
    {
        // The inner block closes the stream, so the whole file is on disk before it is read. The
        // large string used to fill it is also gone before the heap is measured.
        std::ofstream out(name, std::ios::binary);
        out << "Г:\nИванов";
        out << std::string(static_cast<size_t>(kMaxUserTextFileSize) - 16, '\t');
    }
    const int64_t before = HeapBytesInUse();
    std::atomic<bool> done{false};
    int64_t most = before;
    // Memory taken and freed inside the call would not show afterwards, so a second thread keeps
    // sampling the heap while the file is read. It alone writes the peak, which the test reads
    // after join(), and the atomic flag ends the loop.
    std::thread watch([&] {
        while (!done) {
            most = std::max(most, HeapBytesInUse());
            std::this_thread::yield();
        }
    });
    const std::string message = MessageOf([&] { LoadUserTextFile(name); });
    done = true;
    watch.join();
    EXPECT_EQ(message, "В файле \"" + name +
                           "\" строка 2 слишком длинная для списка пользователей (больше 4 КБ).");
    // Less than 1 MiB of growth, where holding the file even once would take 16.
    EXPECT_LT(most - before, 1 << 20);
}

// A line typed or pasted into the import window: refused as any bad line, and selected.
TEST(UserTextFormatTest, ALineLongerThanAUsersIsABadLine)
{
    // Four complete fields and a tab. What follows is ignored as extra data, so the line can be
    // filled up to exactly the limit and still give the password "pw".
    const std::string fits = "Иванов\tИван\t\tpw\t";
    const std::vector<std::string> lines = {
        "Г:", fits + std::string(kMaxUserTextLineBytes - fits.size(), 'x'), "",
        "Петров" + std::string(kMaxUserTextLineBytes, '\t')};
    try {
        ParseUserLines(lines, true);
        ADD_FAILURE() << "not refused";
    } catch (const EUserImportError& e) {
        // The index counts from zero and includes the empty line. The full line at index 1 was
        // accepted, or the error would name it instead.
        EXPECT_EQ(e.Line(), 3u);
        EXPECT_EQ(e.Message(), "Строка слишком длинная для списка пользователей (больше 4 КБ).");
    }
    // Parsed without the bad line, the longest allowed line gives a normal user, and the filling
    // leaves no trace in the entry.
    const TUserImport one = ParseUserLines({lines[0], lines[1]}, true);
    EXPECT_EQ(Describe(one.Entries), (std::vector<std::string>{"1|Г|", "2|Иванов Иван|pw"}));
    // Blank lines are lines too.
    EXPECT_THROW(ParseUserLines({"Г:", std::string(kMaxUserTextLineBytes + 1, ' ')}, false),
                 EUserImportError);
}
