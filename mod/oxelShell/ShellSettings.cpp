/*
 * Merges the configuration file with the command line into TShellSettings and holds the text rules
 * for logging on and for the caption. Arguments are applied after the file, so they override it,
 * and a later argument overrides an earlier one.
 */
#include "mod/oxelShell/ShellSettings.h"

#include <algorithm>

#include "mod/oxelSystem/NameRules.h"
#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

TShellSettings ReadShellSettings(const TIniFile& ini, const std::vector<std::string>& arguments)
{
    TShellSettings settings;
    settings.ServerAddress = ini.ReadString("Logon", "KernelAddress", "");
    settings.UserName = ini.ReadString("Logon", "UserName", "");
    settings.GroupName = ini.ReadString("Logon", "GroupName", "");
    // Only the exact text "1" turns it on; a missing key or a word such as "true" leaves it off.
    settings.AutoLogon = ini.ReadString("Logon", "AutoLogon", "0") == "1";
    settings.ConnectParams = ini.ReadSectionValues("Connection");

    // Holds what the next plain argument means. For "-user Anna srv", the switch sets User, "Anna"
    // becomes the user name and resets it to Address, and "srv" becomes the server address. Empty
    // arguments are skipped without changing it.
    enum class TExpect { Address, User, Group } expect = TExpect::Address;
    for (const std::string& arg : arguments) {
        if (!arg.empty() && arg[0] == '-') {
            const std::string_view name = std::string_view(arg).substr(1);
            expect = AnsiSameText(name, "user")    ? TExpect::User
                     : AnsiSameText(name, "group") ? TExpect::Group
                                                   : TExpect::Address;
        } else if (!arg.empty()) {
            (expect == TExpect::User    ? settings.UserName
             : expect == TExpect::Group ? settings.GroupName
                                        : settings.ServerAddress) = arg;
            expect = TExpect::Address;
        }
    }
    return settings;
}

bool ShellSwitchPresent(const std::vector<std::string>& arguments, std::string_view name)
{
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& arg) {
        // The length test comes first and also guarantees that arg[0] exists.
        return arg.size() == name.size() + 1 && arg[0] == '-' &&
               AnsiSameText(std::string_view(arg).substr(1), name);
    });
}

bool LogonAllowed(std::string_view userName, std::string_view groupName)
{
    // The cast matters for UTF-8 names: where char is signed, bytes of Cyrillic letters are
    // negative and would compare below a blank.
    const bool userGiven = std::any_of(userName.begin(), userName.end(),
                                       [](char c) { return static_cast<unsigned char>(c) > ' '; });
    return userGiven && ValidGroupName(NormalizeSentence(groupName));
}

std::string LoggedOnCaption(const std::string& shortUserName, const std::string& domainName)
{
    std::string caption = shortUserName + " - " + kProductName;
    if (!domainName.empty())
        caption += " [" + domainName + "]";
    return caption;
}
