/*
 * Pins down which names and passwords the system accepts and the exact text reported for a refused
 * one. Most rules come as a predicate and a throwing check, and the tests compare the predicate's
 * answer with the message caught by MessageOf. The limits count characters rather than bytes, so
 * Cyrillic input is used to tell the two apart. The account tests build on the part rules: a full
 * user name is parts joined by blanks, and a logon name is a group, a backslash and a user name.
 * That is why parts may not hold a blank and groups may not hold a backslash.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestUtil.h"

#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/Exceptions.h"

#include <vector>

namespace {

// Counts pieces, not bytes: Repeat("я", 3) is three characters but six bytes in UTF-8. An n of
// zero or less gives an empty string.
std::string Repeat(const std::string& piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(NameRules, ObjectNames)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // Both sides of the limit are tried with one-byte and two-byte letters, so a limit counted in
    // bytes would fail on 100 "я". A blank is refused at either end and when doubled inside, while
    // a single inner blank passes.
    const Case cases[] = {
        {"Тест 1", true},
        {Repeat("я", 100), true},  // 200 bytes, 100 characters
        {Repeat("я", 101), false},
        {Repeat("a", 100), true},
        {Repeat("a", 101), false},
        {"", false},
        {" Тест", false},
        {"Тест ", false},
        {"Тест  1", false},
        {"a\\b", false},
        {"a\"b", false},
        {"a'b", false},
        {"a\tb", false},
        {"a:b", true},
        {"Ёлка", true},
        {"\xD0", false},  // not UTF-8
    };
    // Every name goes through both the predicate and the throwing check, so the two cannot drift
    // apart. MessageOf yields "<no exception>" when nothing is thrown, and the refusal quotes the
    // name unchanged, even the lone \xD0 byte.
    for (const auto& c : cases) {
        EXPECT_EQ(ValidObjectName(c.name), c.valid) << c.name;
        EXPECT_EQ(MessageOf([&] { CheckValidObjectName(c.name); }),
                  c.valid ? "<no exception>" : "Недопустимое имя: \"" + c.name + "\".");
    }
    // Each bad character becomes one underscore: the double quote, the apostrophe, the backslash
    // and the 0x01 byte give four, and the colon stays because object names allow it.
    EXPECT_EQ(FixBadObjectNameCharacters("a\"b'c\\d\x01:"), "a_b_c_d_:");
    EXPECT_EQ(FixBadObjectNameCharacters("Ёж"), "Ёж");
    EXPECT_TRUE(HasBadObjectNameCharacters("x\ny"));
    EXPECT_FALSE(HasBadObjectNameCharacters("x:y"));
    // The colon separates the rule sets: it is fine in an object name but bad in a subject name
    // and in a password. The double quote goes the other way, allowed in a password but not in an
    // object name.
    EXPECT_TRUE(HasBadSubjectNameCharacters("x:y"));
    EXPECT_TRUE(IsBadPasswordCharacter(U':'));
    EXPECT_FALSE(IsBadPasswordCharacter(U'"'));
    EXPECT_FALSE(IsBadObjectNameCharacter(U'Ё'));
}

TEST(NameRules, ClassNames)
{
    // Latin letters, digits and underscores pass, but a digit may not come first, as "1a" below
    // shows.
    for (const char* ok : {"oxTest", "_x1", "A", "Node_2"})
        EXPECT_TRUE(ValidClassName(ok)) << ok;
    EXPECT_TRUE(ValidClassName(Repeat("a", 100)));
    // The vector type is spelled out because the list mixes literals with the std::string from
    // Repeat, and a bare braced list could not deduce one element type.
    for (const std::string& bad :
         std::vector<std::string>{"", "1a", "a.b", "a b", "Тест", Repeat("a", 101)})
        EXPECT_FALSE(ValidClassName(bad)) << bad;
    EXPECT_EQ(MessageOf([] { CheckValidClassName("a.b"); }), "Недопустимое имя класса: \"a.b\".");
}

TEST(NameRules, GroupAndUserNameParts)
{
    EXPECT_TRUE(ValidGroupName("10 А класс"));
    // The limit for groups is 50 characters, half that of object names; 50 "Ё" are already 100
    // bytes.
    EXPECT_TRUE(ValidGroupName(Repeat("Ё", 50)));
    EXPECT_FALSE(ValidGroupName(Repeat("Ё", 51)));
    for (const char* bad : {"", " a", "a ", "a  b", "a:b", "a\\b", "a'b"})
        EXPECT_FALSE(ValidGroupName(bad)) << bad;
    EXPECT_EQ(MessageOf([] { CheckValidGroupName("a:b"); }),
              "Недопустимое название группы: \"a:b\".");

    // A hyphen joins a double surname, since an inner blank would split it into two parts when the
    // full name is parsed. An empty part is refused here, although ValidUserName accepts an empty
    // first or middle name.
    EXPECT_TRUE(ValidUserNamePart("Петров-Водкин"));
    EXPECT_TRUE(ValidUserNamePart(Repeat("ж", 50)));
    EXPECT_FALSE(ValidUserNamePart(Repeat("ж", 51)));
    EXPECT_FALSE(ValidUserNamePart(""));
    EXPECT_FALSE(ValidUserNamePart("Иван Иванович"));
    EXPECT_FALSE(ValidUserNamePart("a:b"));
}

TEST(NameRules, Passwords)
{
    // An empty password is valid, and so are inner blanks and both kinds of quotes. Blanks at the
    // ends, the colon, the backslash and the line feed are refused.
    EXPECT_TRUE(ValidPassword(""));
    EXPECT_TRUE(ValidPassword("пароль 1"));
    EXPECT_TRUE(ValidPassword("a\"'b"));
    EXPECT_TRUE(ValidPassword(Repeat("п", 50)));
    EXPECT_FALSE(ValidPassword(Repeat("п", 51)));
    for (const char* bad : {" a", "a ", " ", "a:b", "a\\b", "a\nb"})
        EXPECT_FALSE(ValidPassword(bad)) << bad;
    // The message never echoes the password.
    EXPECT_EQ(MessageOf([] { CheckValidPassword("secret:"); }), "Недопустимый пароль.");
}

TEST(NameRules, VirtualFileSystemNames)
{
    EXPECT_TRUE(IsVFSName("/mod/oxelBase"));
    // The limit is 200 characters, here 400 bytes. Unlike object names, these may not hold even a
    // single inner blank.
    EXPECT_TRUE(IsVFSName(Repeat("ф", 200)));
    EXPECT_FALSE(IsVFSName(Repeat("ф", 201)));
    for (const char* bad : {"", "a b", "a\\b", "a\x1f"})
        EXPECT_FALSE(IsVFSName(bad)) << bad;
    EXPECT_EQ(MessageOf([] { CheckValidVFSName("a b"); }), "Invalid VFS name: \"a b\".");

    // A full file name needs a backslash between folder and file; a forward slash is just part of
    // the folder name.
    EXPECT_TRUE(IsPossibleVFSFullFileName("/sys\\ClassRepository"));
    EXPECT_FALSE(IsPossibleVFSFullFileName("/sys"));
    std::string folder, file;
    // The split is at the first backslash, so later ones stay in the file part.
    SplitVFSFullFileName("/sys\\Class\\Repository", folder, file);
    EXPECT_EQ(folder, "/sys");
    EXPECT_EQ(file, "Class\\Repository");
    // Splitting does not validate the halves: a lone backslash gives an empty folder and an empty
    // file without an exception.
    SplitVFSFullFileName("\\", folder, file);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(file, "");
    EXPECT_EQ(MessageOf([&] { SplitVFSFullFileName("/sys", folder, file); }),
              "Invalid VFS full file name: \"/sys\".");
}

TEST(AccountNames, UserNameValidityAndMessage)
{
    EXPECT_TRUE(ValidUserName("Иванов", "", ""));
    EXPECT_TRUE(ValidUserName("Иванов", "Пётр", "Сергеевич"));
    // The last name is required, and a middle name is accepted only together with a first name.
    EXPECT_FALSE(ValidUserName("", "Пётр", ""));
    EXPECT_FALSE(ValidUserName("Иванов", "", "Сергеевич"));
    EXPECT_FALSE(ValidUserName("Иванов", "Пё тр", ""));

    struct Case {
        const char *last, *first, *middle, *shown;
    };
    // The message puts a placeholder where a required part is missing. An empty last name always
    // gets one, an empty first name only when a middle name follows, so "Ив:анов" alone is shown
    // bare.
    const Case cases[] = {
        {"", "", "", "\\фамилия не указана\\"},
        {"", "Пётр", "", "\\фамилия не указана\\ Пётр"},
        {"Иванов", "", "Сергеевич", "Иванов \\имя не указано\\ Сергеевич"},
        {"Ив:анов", "", "", "Ив:анов"},
        {"Иванов", "Пё:тр", "С", "Иванов Пё:тр С"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf([&] { CheckValidUserName(c.last, c.first, c.middle); }),
                  std::string("Недопустимое название учетной записи: \"") + c.shown + "\".");
}

TEST(AccountNames, ComposeParseAndShorten)
{
    EXPECT_EQ(ComposeUserName("Иванов", "Пётр", "Сергеевич"), "Иванов Пётр Сергеевич");
    // A middle name without a first name is dropped silently here, where CheckValidUserName would
    // throw.
    EXPECT_EQ(ComposeUserName("Иванов", "", "Сергеевич"), "Иванов");
    EXPECT_EQ(ComposeUserName("Иванов", "Пётр", ""), "Иванов Пётр");

    // The outputs start as "x" to prove that parsing clears the parts absent from the string
    // instead of leaving old values.
    std::string last = "x", first = "x", middle = "x";
    ParseUserName("Иванов", last, first, middle);
    EXPECT_EQ(last, "Иванов");
    EXPECT_EQ(first, "");
    EXPECT_EQ(middle, "");
    ParseUserName("Иванов Пётр Сергеевич", last, first, middle);
    EXPECT_EQ(first, "Пётр");
    EXPECT_EQ(middle, "Сергеевич");

    // Two blanks: three pieces with an empty middle one, a middle name without a first name.
    EXPECT_EQ(MessageOf([&] { ParseUserName("Иванов  Пётр", last, first, middle); }),
              "Недопустимое название учетной записи: \"Иванов \\имя не указано\\ Пётр\".");
    // With no pieces to name, or with more than three, the message quotes the raw string; no
    // placeholder is put in, unlike CheckValidUserName with three empty parts.
    EXPECT_EQ(MessageOf([&] { ParseUserName("", last, first, middle); }),
              "Недопустимое название учетной записи: \"\".");
    EXPECT_EQ(MessageOf([&] { ParseUserName("А Б В Г", last, first, middle); }),
              "Недопустимое название учетной записи: \"А Б В Г\".");

    EXPECT_TRUE(ValidUserNameString("Иванов Пётр"));
    EXPECT_FALSE(ValidUserNameString(""));
    EXPECT_FALSE(ValidUserNameString("А Б В Г"));
    // A leading blank leaves the last name empty, which is not allowed.
    EXPECT_FALSE(ValidUserNameString(" Иванов"));
    // A trailing blank only adds an empty first name.
    EXPECT_TRUE(ValidUserNameString("Иванов "));

    // Initials are cut by character, so the two-byte "Ё" stays whole. A middle initial appears
    // only after a first one.
    EXPECT_EQ(GetShortUserName("Иванов", "Пётр", "Сергеевич"), "Иванов П. С.");
    EXPECT_EQ(GetShortUserName("Иванов", "Ёсиф", ""), "Иванов Ё.");
    EXPECT_EQ(GetShortUserName("Иванов", "", "Сергеевич"), "Иванов");
}

TEST(AccountNames, LogonAccountNames)
{
    EXPECT_EQ(ComposeLogonAccountName("10 А", ComposeUserName("Иванов", "Пётр", "")),
              "10 А\\Иванов Пётр");

    std::string group, last, first, middle;
    ParseLogonAccountName("10 А\\Иванов Пётр", group, last, first, middle);
    EXPECT_EQ(group, "10 А");
    EXPECT_EQ(last, "Иванов");
    EXPECT_EQ(first, "Пётр");
    EXPECT_EQ(middle, "");
    // Everything after the first backslash is the user name, which may not hold one.
    EXPECT_EQ(MessageOf([&] { ParseLogonAccountName("a\\b\\c", group, last, first, middle); }),
              "Недопустимое название учетной записи: \"b\\c\".");

    // Without a backslash there is no group to split off, and the whole string is quoted in a
    // different message.
    EXPECT_EQ(
        MessageOf([&] { ParseLogonAccountName("10 А Иванов Пётр", group, last, first, middle); }),
        "Invalid logon account name: \"10 А Иванов Пётр\".");
    // The user part is valid in this case and the next, so the message can only come from the
    // group check.
    EXPECT_EQ(MessageOf([&] { ParseLogonAccountName("a:b\\Иванов", group, last, first, middle); }),
              "Недопустимое название группы: \"a:b\".");
    EXPECT_EQ(MessageOf([&] { ParseLogonAccountName("\\Иванов", group, last, first, middle); }),
              "Недопустимое название группы: \"\".");
}
