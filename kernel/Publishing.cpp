// What the kernel publishes at its start: the files that package descriptions list under
// "/pkg/", every module library with the libraries it needs under "/mod/", and the class
// repository of all modules. Everything comes from the resource folder installed beside the
// program. A module's classes are the descriptors the build wrote beside it, and the
// modules it requires are the libraries its dynamic segment names that are our own: those
// carry no version in their file names, unlike the system's libraries, which workstations
// have themselves. Package descriptions and the folder's own entries are outside input: no
// path they give, and no link among them, may lead out of the folder.

#include <algorithm>
#include <sys/stat.h>

#include "kernel/ElfDependencies.h"
#include "tech/core/IniFile.h"
#include "kernel/Kernel.h"
#include "kernel/ModuleDependencies.h"
#include "kernel/VFSManager.h"
#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"

namespace {

constexpr char kModuleExtension[] = ".so";
constexpr char kPackageExtension[] = ".pkg";
constexpr char kClassesSuffix[] = ".classes";

bool HasExtension(const std::string& name, std::string_view extension)
{
    return name.size() > extension.size() &&
           SameAnsiUpper(std::string_view(name).substr(name.size() - extension.size()), extension);
}

std::string WithoutExtension(const std::string& name, std::string_view extension)
{
    return name.substr(0, name.size() - extension.size());
}

bool NameLess(const std::string& a, const std::string& b)
{
    const int c = AnsiCompareText(a, b);
    return c != 0 ? c < 0 : a < b;
}

// The names of the folder's entries that are not folders, sorted without regard to case so
// that the order does not depend on the file system.
std::vector<std::string> ListEntries(const std::string& folder)
{
    std::vector<std::string> names;
    ForEachFile(folder + "/*", [&](const TFileEntry& entry) {
        if (!entry.IsDirectory)
            names.push_back(entry.Name);
    });
    std::sort(names.begin(), names.end(), NameLess);
    return names;
}

// The real path of an entry of folder; empty for a folder (or a link to one inside). Only
// regular files are read: a pipe would stop the kernel's start.
std::string ResolveFileInside(const std::string& folder, const std::string& entry)
{
    std::string path = ResolvePathInside(folder, entry);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw EFileStreamError(Format("Cannot open file \"%s\".", path.c_str()));
    if (S_ISDIR(st.st_mode))
        return {};
    if (!S_ISREG(st.st_mode))
        throw EFileStreamError(Format("Cannot open file \"%s\". Not a file.", path.c_str()));
    return path;
}

}  // namespace

void ToxKernel::PublishPackages()
{
    const std::string folder = resourceFolder_ + "/pkg";
    for (const std::string& entry : ListEntries(folder)) {
        if (!HasExtension(entry, kPackageExtension))
            continue;
        const std::string packageFile = ResolveFileInside(folder, entry);
        if (packageFile.empty())
            continue;
        LogMessage("Processing package file " + folder + "/" + entry);
        const std::string package = WithoutExtension(entry, kPackageExtension);
        const TIniFile ini(packageFile);
        for (const std::string& line : ini.ReadSectionValues("Files")) {
            const size_t eq = line.find('=');
            const std::string name = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            if (value.empty())
                value = name;
            const std::string path = "/pkg/" + package + "\\" + name;
            const std::string diskPath = ResolvePathInside(resourceFolder_, value);
            LogMessage("  Adding " + path + " -> " + diskPath);
            vfs_->AddFile(path, diskPath);
        }
        std::string header = "[Header]\n";
        for (const std::string& line : ini.ReadSectionValues("Header"))
            header += line + "\n";
        const std::string path = "/pkg/" + package + "\\PACKAGEINFO";
        LogMessage("  Adding " + path);
        vfs_->AddText(path, std::move(header));
    }
}

void ToxKernel::PublishModules()
{
    LogMessage("Processing modules.");
    const std::vector<std::string> entries = ListEntries(resourceFolder_);
    TModuleDependencyCalculator calculator;
    std::unordered_map<std::string, std::string> fileOfModule;
    for (const std::string& entry : entries) {
        if (!HasExtension(entry, kModuleExtension))
            continue;
        const std::string library = ResolveFileInside(resourceFolder_, entry);
        if (library.empty())
            continue;
        const std::string module = WithoutExtension(entry, kModuleExtension);
        LogMessage("  " + module);
        std::vector<std::string> needed;
        try {
            needed = ReadElfNeededFromFile(library);
        } catch (const Exception& e) {
            LogError("    " + e.Message());
            throw Exception(Format("Can't load module \"%s\".", module.c_str()));
        }

        const std::string classes = entry + kClassesSuffix;
        const std::string classesFile =
            std::binary_search(entries.begin(), entries.end(), classes, NameLess)
                ? ResolveFileInside(resourceFolder_, classes)
                : std::string();
        if (!classesFile.empty()) {
            TClassRepository own;
            try {
                TFileStream file(classesFile, TFileStream::fmOpenRead);
                const int64_t size = file.Size();
                if (size > 0x7FFFFFFF)
                    throw Exception(Format("File \"%s\" is too large.", classesFile.c_str()));
                TInputStream reader(file, static_cast<int32_t>(size));
                own.LoadFromStream(reader);
            } catch (const Exception& e) {
                LogError("    " + classes + ": " + e.Message());
                throw Exception(Format("Can't load module \"%s\".", module.c_str()));
            }
            for (int i = 0; i < own.GetCount(); ++i) {
                std::unique_ptr<TClassDescriptor> descriptor = own.GetDescriptors(i).Clone();
                LogMessage("    " + descriptor->Name());
                SetValueOfList(descriptor->Attributes(), "Module", module);
                repository_->Add(std::move(descriptor));
            }
        }

        std::vector<std::string> required;
        for (const std::string& name : needed)
            if (HasExtension(name, kModuleExtension))
                required.push_back(WithoutExtension(name, kModuleExtension));
        calculator.AddModule(module, std::move(required));
        fileOfModule.emplace(module, library);
    }

    for (int i = 0; i < calculator.Count(); ++i) {
        const std::string& module = calculator.Names(i);
        for (const std::string& name : calculator.GetLoadOrder(module))
            vfs_->AddFile("/mod/" + module + "\\" + name, fileOfModule.at(name));
    }

    TFastMemoryStream stream;
    repository_->SaveToStream(stream);
    vfs_->AddText("/sys\\ClassRepository", stream.ToString());
}
