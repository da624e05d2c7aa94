// Build-time generator of class descriptors.
//
//   ox_classinfo_gen <source> <module> <out.cpp> <out.classes> <out.d>
//
// The source file holds the resources of one library or program:
//   # comment                     (a "#" line that is not one of the directives below)
//   #class <registry name>        starts a CLASSINFO resource; the lines up to the next
//                                 directive are its INI text, kept verbatim
//   #binary <name> <file>         a BINARYPROP resource with the bytes of file (relative
//                                 to the source file's folder)
//   #rcdata <name> <file>         an RCDATA resource with the bytes of file, for the code
//                                 of the module to load by name
// Every descriptor is parsed here exactly as at run time, so a bad descriptor fails the
// build. Outputs: a C++ file with the resource table, the class repository stream that is
// copied beside the library, and a depfile naming the binary files.

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/ModuleResources.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"

namespace {

struct Resource {
    std::string type;
    std::string name;
    std::string data;
    bool used = false;
};

std::string ReadFile(const std::string& path)
{
    TFileStream file(path, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}

void WriteFile(const std::string& path, const std::string& data)
{
    TFileStream file(path, TFileStream::fmCreate);
    WriteStreamRawString(file, data);
}

std::string CString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c >= 32 && c < 127 && c != '?')
            out += static_cast<char>(c);
        else
            out += Format("\\%03o", c);
    }
    return out + "\"";
}

std::string PathForDepfile(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::vector<Resource> ParseSource(const std::string& source, std::vector<std::string>& deps)
{
    const size_t slash = source.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
    std::istringstream in(ReadFile(source));
    std::vector<Resource> resources;
    Resource* current = nullptr;
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& what) {
        throw Exception(Format("%s:%d: %s", source.c_str(), lineNo, what.c_str()));
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed(TrimBlanks(line));
        if (!trimmed.empty() && trimmed[0] == '#') {
            std::istringstream words(trimmed.substr(1));
            std::string directive, name;
            words >> directive;
            const char* type = directive == "class"    ? kClassInfoResource
                               : directive == "binary" ? kBinaryPropResource
                               : directive == "rcdata" ? kRawDataResource
                                                       : nullptr;
            if (type) {
                if (!(words >> name))
                    fail("a resource name is expected");
                for (const Resource& r : resources)
                    if (r.name == name && r.type == type)
                        fail("duplicate resource " + name);
            }
            if (directive == "class") {
                std::string rest;
                if (words >> rest)
                    fail("unexpected text after the class name");
                resources.push_back({kClassInfoResource, name, {}});
                current = &resources.back();
            } else if (type) {
                std::string file;
                std::getline(words, file);
                file = std::string(TrimBlanks(file));
                if (file.empty())
                    fail("a file name is expected");
                const std::string path = file[0] == '/' ? file : folder + file;
                deps.push_back(path);
                resources.push_back({type, name, ReadFile(path)});
                current = nullptr;
            } else if (!directive.empty() && (trimmed.size() < 2 || trimmed[1] != ' ')) {
                fail("unknown directive #" + directive);
            }
            continue;
        }
        if (current)
            current->data += line + "\n";
        else if (!trimmed.empty())
            fail("text outside a #class block");
    }
    return resources;
}

std::string GenerateCpp(const std::string& module, const std::string& source,
                        const std::vector<Resource>& resources)
{
    // Everything inside the function: the file may be compiled in one batch with others.
    std::string out = "// Generated from " + source + "; do not edit.\n";
    out += "#include \"tech/ClassReg/ModuleResources.h\"\n\n";
    out += "const TModuleResources& ThisModuleResources()\n{\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const std::string& d = resources[i].data;
        out += Format("    static const unsigned char kClassInfoData%zu[] = {", i);
        for (size_t j = 0; j < d.size(); ++j)
            out +=
                Format("%s%u,", j % 20 == 0 ? "\n        " : "", static_cast<unsigned char>(d[j]));
        out += d.empty() ? "0};\n" : "\n    };\n";
    }
    out += "    static const TResourceEntry kClassInfoEntries[] = {\n";
    for (size_t i = 0; i < resources.size(); ++i)
        out += Format("        {%s, %s, kClassInfoData%zu, %zu},\n",
                      CString(resources[i].type).c_str(), CString(resources[i].name).c_str(), i,
                      resources[i].data.size());
    if (resources.empty())
        out += "        {\"\", \"\", nullptr, 0},\n";
    out += "    };\n";
    out += Format("    static const TModuleResources kClassInfo{%s, kClassInfoEntries, %zu};\n",
                  CString(module).c_str(), resources.size());
    out += "    return kClassInfo;\n}\n";
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: ox_classinfo_gen <source> <module> <out.cpp> <out.classes> <out.d>\n";
        return 2;
    }
    const std::string source = argv[1], module = argv[2], outCpp = argv[3], outRepo = argv[4],
                      outDep = argv[5];
    try {
        std::vector<std::string> deps;
        std::vector<Resource> resources = ParseSource(source, deps);

        std::vector<TResourceEntry> entries;
        for (const Resource& r : resources)
            entries.push_back({r.type.c_str(), r.name.c_str(),
                               reinterpret_cast<const unsigned char*>(r.data.data()),
                               r.data.size()});
        const TModuleResources table{module.c_str(), entries.data(), entries.size()};

        TClassRepository repository;
        for (Resource& r : resources) {
            if (r.type != kClassInfoResource)
                continue;
            auto descriptor = LoadClassDescriptor(r.name, table);
            // A binary resource counts as used when some property took its bytes.
            for (int c = 0; c < descriptor->GetCategoryCount(); ++c) {
                const TCategoryDescriptor& category = descriptor->GetCategories(c);
                for (int p = 0; p < category.GetPropertyCount(); ++p) {
                    const TPropertyDescriptor& prop = category.GetProperties(p);
                    const std::string binName = r.name + "_" + category.Name() + "_" + prop.Name;
                    for (Resource& b : resources)
                        if (b.type == kBinaryPropResource && AnsiSameText(b.name, binName) &&
                            b.data == prop.Value)
                            b.used = true;
                }
            }
            repository.Add(std::move(descriptor));
        }
        for (const Resource& r : resources)
            if (r.type == kBinaryPropResource && !r.used)
                throw Exception(Format("%s: binary resource %s is not used by any \"$BINARY$\" "
                                       "property.",
                                       source.c_str(), r.name.c_str()));

        TFastMemoryStream repoStream;
        repository.SaveToStream(repoStream);
        WriteFile(outRepo, repoStream.ToString());
        WriteFile(outCpp, GenerateCpp(module, source, resources));
        std::string dep = PathForDepfile(outCpp) + ":";
        dep += " " + PathForDepfile(source);
        for (const std::string& d : deps)
            dep += " " + PathForDepfile(d);
        WriteFile(outDep, dep + "\n");
    } catch (const std::exception& e) {
        std::cerr << "ox_classinfo_gen: " << e.what() << "\n";
        std::remove(outCpp.c_str());
        return 1;
    }
    return 0;
}
