#pragma once
// The program's version, rights notice and web site.

#include <string>

class TProgramInfo {
public:
    TProgramInfo() = delete;

    // The version of the build as the program shows it.
    static std::string GetVersion();
    // The version the module libraries carry (major and minor only).
    static std::string GetModuleVersion();
    static std::string GetCopyright();
    // Ends with a slash; callers append page names.
    static std::string GetWebsiteUrl();
};
