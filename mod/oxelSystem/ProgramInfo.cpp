/*
 * Returns fixed texts. The two version strings are separate literals, so a change of major or
 * minor number has to be made in both.
 */
#include "mod/oxelSystem/ProgramInfo.h"

std::string TProgramInfo::GetVersion()
{
    return "2.3.1";
}

std::string TProgramInfo::GetModuleVersion()
{
    return "2.3";
}

std::string TProgramInfo::GetCopyright()
{
    return "© 2003–2024 Разработчики системы тестирования oxel. Все права защищены.";
}

std::string TProgramInfo::GetWebsiteUrl()
{
    return "https://oxel.example.org/";
}
