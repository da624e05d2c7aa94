#pragma once
// Helpers shared by the workspace's tests here and those against a running kernel in server/.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tech/core/ProcessUtils.h"

// States the modular program for the scope.
class TModularProgram {
public:
    TModularProgram() { SetUsingPackages(true); }
    ~TModularProgram() { SetUsingPackages(false); }
    TModularProgram(const TModularProgram&) = delete;
    TModularProgram& operator=(const TModularProgram&) = delete;
};

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
