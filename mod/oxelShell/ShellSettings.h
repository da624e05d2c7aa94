#pragma once
// What the shell reads before the first logon: the "Logon" and "Connection" sections of the
// program's configuration file and the command line, and the small rules of the logon
// dialog and the main window's caption.

#include <string>
#include <string_view>
#include <vector>

class TIniFile;

struct TShellSettings {
    std::string ServerAddress;
    std::string UserName;
    std::string GroupName;
    bool AutoLogon = false;
    // The "Connection" section's name=value lines, for the transmitter.
    std::vector<std::string> ConnectParams;
};

// The settings from ini, then the arguments (without the program's name) in their order:
// "-user" and "-group" (any case) make the next plain argument the user or group name, any
// other switch clears that; a plain argument with no such switch before it is the server's
// address.
TShellSettings ReadShellSettings(const TIniFile& ini, const std::vector<std::string>& arguments);

// Whether the arguments hold "-name", the name in any letter case.
bool ShellSwitchPresent(const std::vector<std::string>& arguments, std::string_view name);

// "Войти" of the logon dialog: a user name with a character above a blank and a valid group
// name once normalised.
bool LogonAllowed(std::string_view userName, std::string_view groupName);

// The main window's caption while a user is logged on: "<user> - Оксел", then " [<domain>]"
// when the server names a domain.
std::string LoggedOnCaption(const std::string& shortUserName, const std::string& domainName);

// The product's name, the main window's caption while nobody is logged on.
inline constexpr char kProductName[] = "Оксел";
