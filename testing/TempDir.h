#pragma once
// A throw-away folder for a test under $TMPDIR (else /tmp) or a given folder, removed with its
// content at the end of its scope, also when a test left parts of it read-only.

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

class TTempDir {
public:
    TTempDir() : TTempDir(std::filesystem::temp_directory_path().string()) {}
    // A folder inside parent.
    explicit TTempDir(const std::string& parent)
    {
        std::string pattern = (std::filesystem::path(parent) / "ox-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TTempDir()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }

    // The names of the folder's entries.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::string path_;
};
