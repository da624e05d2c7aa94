// The shell's settings from the configuration file and the command line, and the rules of
// the logon dialog's "Войти" and the main window's caption.

#include <gtest/gtest.h>

#include <fstream>

#include "mod/oxelShell/ShellSettings.h"
#include "tech/core/IniFile.h"
#include "testing/TempDir.h"

namespace {

// Feeds small configuration texts and argument lists to the settings functions and compares the
// results, with no window or logon involved. IniOf writes the text to a file in the test's
// temporary directory and reads it back, and a second call with the same directory replaces the
// first text. The rules with many variants are tables of cases, and each failure prints enough to
// tell which case it was.
TIniFile IniOf(const TTempDir& dir, const std::string& text)
{
    const std::string path = dir.Path() + "/oxel.ini";
    std::ofstream(path) << text;
    return TIniFile(path);
}

// These values differ from the ones in the command line cases, so a result shows which source it
// came from.
const char kIni[] = "[Logon]\nKernelAddress=server:1\nUserName=Иванов\nGroupName=Группа\n"
                    "AutoLogon=1\n[Connection]\nTimeout=30\nRetries=2\n";

TEST(ShellSettings, ReadsTheLogonAndConnectionSections)
{
    TTempDir dir;
    const TShellSettings s = ReadShellSettings(IniOf(dir, kIni), {});
    EXPECT_EQ(s.ServerAddress, "server:1");
    EXPECT_EQ(s.UserName, "Иванов");
    EXPECT_EQ(s.GroupName, "Группа");
    EXPECT_TRUE(s.AutoLogon);
    // The lines of the section are passed on as "key=value" in the order of the file.
    EXPECT_EQ(s.ConnectParams, (std::vector<std::string>{"Timeout=30", "Retries=2"}));

    const TShellSettings empty = ReadShellSettings(IniOf(dir, ""), {});
    EXPECT_EQ(empty.ServerAddress, "");
    EXPECT_FALSE(empty.AutoLogon);
    EXPECT_TRUE(empty.ConnectParams.empty());
}

TEST(ShellSettings, AutoLogonOnlyForOne)
{
    TTempDir dir;
    // Only the exact text "1" turns the automatic logon on. "01" and "2" show that the value is
    // not read as a number or as anything but zero.
    for (const char* value : {"0", "true", "yes", "2", "01", ""})
        EXPECT_FALSE(
            ReadShellSettings(IniOf(dir, std::string("[Logon]\nAutoLogon=") + value), {}).AutoLogon)
            << value;
}

TEST(ShellSettings, CommandLine)
{
    struct TCase {
        std::vector<std::string> Args;
        const char* Address;
        const char* User;
        const char* Group;
    };
    // A name switch waits for one value. In "-user", "-log", "host:3" the second switch ends the
    // wait, so "host:3" is the address. In "-user", "", "Петров" the empty argument does not end
    // it, so "Петров" is still the user and the address stays "server:1".
    const TCase cases[] = {
        {{"-user", "Петров", "-group", "Класс", "host:2"}, "host:2", "Петров", "Класс"},
        {{"-USER", "Петров", "-Group", "Класс"}, "server:1", "Петров", "Класс"},
        {{"host:2"}, "host:2", "Иванов", "Группа"},
        // A switch with nothing after it keeps the settings' value.
        {{"-user"}, "server:1", "Иванов", "Группа"},
        // Any other switch clears the expectation.
        {{"-user", "-log", "host:3"}, "host:3", "Иванов", "Группа"},
        // An empty argument is no value.
        {{"-user", "", "Петров"}, "server:1", "Петров", "Группа"},
        // After its value the next plain argument is the address again.
        {{"-group", "Класс", "host:4"}, "host:4", "Иванов", "Класс"},
    };
    TTempDir dir;
    const TIniFile ini = IniOf(dir, kIni);
    for (const TCase& c : cases) {
        const TShellSettings s = ReadShellSettings(ini, c.Args);
        // The expected values repeat between cases, so the number of arguments is printed as a
        // hint to the failing one.
        EXPECT_EQ(s.ServerAddress, c.Address) << c.Args.size();
        EXPECT_EQ(s.UserName, c.User) << c.Args.size();
        EXPECT_EQ(s.GroupName, c.Group) << c.Args.size();
    }
}

TEST(ShellSettings, SwitchAnyCase)
{
    EXPECT_TRUE(ShellSwitchPresent({"host", "-ClientLog"}, "clientlog"));
    EXPECT_TRUE(ShellSwitchPresent({"-CLIENTLOG"}, "clientlog"));
    // The name is given without its dash, and the argument must be one dash and the whole name.
    // The three near misses lack the dash, run one letter longer or have a dash too many.
    EXPECT_FALSE(ShellSwitchPresent({"clientlog", "-clientlogs", "--clientlog"}, "clientlog"));
}

TEST(ShellSettings, LogonAllowed)
{
    struct TCase {
        const char* User;
        const char* Group;
        bool Allowed;
    };
    // The table keeps bare pointers into these strings, so they must outlive it. They sit on both
    // sides of the limit: 50 characters pass and 51 do not.
    const std::string longest(50, 'g'), tooLong(51, 'g');
    // Both names need something other than white space, while extra spaces around or inside them
    // do no harm. The group is also refused for a colon, a quote of either kind or a backslash,
    // which is the character that joins group and user in an account name.
    const TCase cases[] = {
        {"Иванов", "Группа", true},
        {"  Иванов  Пётр ", "  Группа   1 ", true},
        {"   ", "Группа", false},
        {"", "Группа", false},
        {"\t", "Группа", false},
        {"Иванов", "", false},
        {"Иванов", "   ", false},
        {"Иванов", "Груп:па", false},
        {"Иванов", "Груп\"па", false},
        {"Иванов", "Груп\\па", false},
        {"Иванов", "Груп'па", false},
        {"Иванов", longest.c_str(), true},
        {"Иванов", tooLong.c_str(), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LogonAllowed(c.User, c.Group), c.Allowed) << c.User << "|" << c.Group;
}

TEST(ShellSettings, Caption)
{
    EXPECT_EQ(LoggedOnCaption("Иванов И. П.", "Школа"), "Иванов И. П. - Оксел [Школа]");
    // An empty domain drops the brackets together with the space before them.
    EXPECT_EQ(LoggedOnCaption("Иванов И. П.", ""), "Иванов И. П. - Оксел");
}

}  // namespace
