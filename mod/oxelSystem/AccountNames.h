#pragma once
// User names (last, first and middle name) and the logon account name: the group name, a
// backslash and the user name.

#include <string>
#include <string_view>

bool ValidUserName(std::string_view last, std::string_view first, std::string_view middle);
void CheckValidUserName(std::string_view last, std::string_view first, std::string_view middle);
std::string ComposeUserName(std::string_view last, std::string_view first, std::string_view middle);
// The parts may hold what was assigned before a failure.
void ParseUserName(std::string_view text, std::string& last, std::string& first,
                   std::string& middle);
bool ValidUserNameString(std::string_view text);
// Last name and initials: "Иванов П. С.".
std::string GetShortUserName(std::string_view last, std::string_view first,
                             std::string_view middle);

std::string ComposeLogonAccountName(std::string_view group, std::string_view userName);
void ParseLogonAccountName(std::string_view text, std::string& group, std::string& last,
                           std::string& first, std::string& middle);
