/*
 * Pins the byte layouts, value limits and load behaviour of the small records exchanged with the
 * server. A record is written with StreamFormOf, its bytes are counted, and InputOver feeds them
 * back into a second object for comparison. Damaged input is also loaded into an object that
 * already holds data, which must then survive the failed read.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestUtil.h"

#include "mod/oxelSystem/ProgramInfo.h"
#include "mod/oxelSystem/SystemRecords.h"

TEST(SystemRecords, VFSFileInfo)
{
    TVFSFileInfo empty;
    // Three 4-byte fields remain when both strings are empty: name length, size and hash length.
    EXPECT_EQ(StreamFormOf(empty), std::string(12, '\0'));

    TVFSFileInfo info;
    info.Name = "oxelBase.so";
    info.Size = 123456;
    info.Hash = "0A1B";
    const std::string bytes = StreamFormOf(info);
    // Name length 4, name 11, size 4, hash length 4, hash 4: 27 bytes, with no terminators.
    EXPECT_EQ(bytes.size(), 4u + 11 + 4 + 4 + 4);
    TVFSFileInfo back;
    InputOver in(bytes);
    back.LoadData(in.input);
    EXPECT_EQ(back.Name, info.Name);
    EXPECT_EQ(back.Size, 123456);
    EXPECT_EQ(back.Hash, "0A1B");

    const auto copy = info.Clone();
    info.Name = "changed";
    EXPECT_EQ(copy->Name, "oxelBase.so");

    // A truncated entry leaves the record as it was.
    InputOver shortIn(bytes.substr(0, bytes.size() - 2));
    EXPECT_NE(MessageOf([&] { back.LoadData(shortIn.input); }), "<no exception>");
    EXPECT_EQ(back.Hash, "0A1B");
}

TEST(SystemRecords, ServiceStatusTexts)
{
    const struct {
        bool active, running;
        const char* text;
    } cases[] = {
        {true, true, "Выполняется"},
        {true, false, "Запуск..."},
        {false, true, "Приостановка..."},
        {false, false, "Приостановлено"},
    };
    for (const auto& c : cases) {
        TServiceStatus s;
        s.Active = c.active;
        s.Running = c.running;
        EXPECT_EQ(s.GetText(), c.text);
        // The braces build a string of two chars, so a false flag stays as a zero byte instead of
        // ending the text.
        const std::string expected = {char(c.active), char(c.running)};
        EXPECT_EQ(StreamFormOf(s), expected);
    }
    TServiceStatus read;
    // The explicit length is needed because the literal begins with a zero byte, where a plain C
    // string would end.
    InputOver in(std::string("\0\1", 2));
    read.LoadData(in.input);
    EXPECT_EQ(read.GetText(), "Приостановка...");

    TServiceStatus copy;
    copy.Assign(read);
    EXPECT_FALSE(copy.Active);
    EXPECT_TRUE(copy.Running);
}

TEST(SystemRecords, PasswordSpecLength)
{
    TPasswordSpec spec;
    EXPECT_EQ(spec.GetPasswordLength(), 0);
    spec.SetPasswordLength(50);
    EXPECT_EQ(spec.GetPasswordLength(), 50);
    // Zero is set before the refused values so that the last check can tell a kept length from a
    // changed one. Both 0 and 50 are accepted.
    spec.SetPasswordLength(0);
    EXPECT_THROW(spec.SetPasswordLength(51), EAssertionFailed);
    EXPECT_THROW(spec.SetPasswordLength(-1), EAssertionFailed);
    EXPECT_EQ(spec.GetPasswordLength(), 0);
}

TEST(SystemRecords, ToolBox)
{
    TToolBox empty;
    EXPECT_EQ(StreamFormOf(empty), std::string(4, '\0'));

    TToolBox box;
    box.Add("UserManager");
    box.Add("Монитор");
    const std::string bytes = StreamFormOf(box);
    EXPECT_EQ(bytes.size(), 4u + 4 + 11 + 4 + std::string("Монитор").size());

    TToolBox back;
    // Loading must replace this entry; appending would give a count of 3.
    back.Add("old");
    InputOver in(bytes);
    back.LoadData(in.input);
    ASSERT_EQ(back.GetToolCount(), 2);
    EXPECT_EQ(back.GetTools(0), "UserManager");
    EXPECT_EQ(back.GetTools(1), "Монитор");
    EXPECT_THROW(back.GetTools(2), EAssertionFailed);
    EXPECT_THROW(back.GetTools(-1), EAssertionFailed);

    // A count larger than the data is refused and the list kept.
    InputOver bad(std::string("\x05\0\0\0", 4));
    EXPECT_NE(MessageOf([&] { back.LoadData(bad.input); }), "<no exception>");
    EXPECT_EQ(back.GetToolCount(), 2);
}

TEST(SystemRecords, ProgramInfo)
{
    EXPECT_EQ(TProgramInfo::GetVersion(), "2.3.1");
    EXPECT_EQ(TProgramInfo::GetModuleVersion(), "2.3");
    EXPECT_FALSE(TProgramInfo::GetCopyright().empty());
    EXPECT_EQ(TProgramInfo::GetWebsiteUrl().back(), '/');
}
