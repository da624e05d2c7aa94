#pragma once
// What the module loader tests put around the loader: a file-system client that serves a
// server's files from memory and records every List and Get, libraries that "load" by
// registering the classes their module defines in the test's own registry, and a
// transmitter that sends nothing.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelClients/VFSClient.h"
#include "mod/oxelWorkspace/ModuleLoader.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/SecUtils.h"

// A connection that is never used: the fake client answers everything itself.
class TIdleTransmitter : public TTransmitter {
public:
    explicit TIdleTransmitter(bool authenticates = true)
        : TTransmitter("*", {}, "", "", true), authenticates_(authenticates)
    {}
    void AbortConnection() override {}
    bool AuthenticatesServer() const override { return authenticates_; }

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream&) override
    {
        throw Exception("The idle transmitter sends nothing.");
    }
    bool InitiateConnect() override { return false; }

private:
    bool authenticates_;
};

// The files of a server's file system: folders of entries, and the bytes served for a path.
struct TFakeServerFiles {
    std::map<std::string, std::vector<TVFSFileInfo>> Folders;
    std::map<std::string, std::string> Contents;  // path -> bytes sent (as inflated)
    std::string ListError;                        // raised by every List when set
};

// Records "LIST <path>" and "GET <path>" for every call, and the captions of the Gets.
class TFakeVFSClient : public ToxVFSClient {
public:
    TFakeVFSClient(TTransmitter& transmitter, const TFakeServerFiles& files,
                   std::vector<std::string>& calls, std::vector<std::string>& captions)
        : ToxVFSClient(transmitter), files_(&files), calls_(&calls), captions_(&captions)
    {}

    std::unique_ptr<TStream> Get(const std::string& path, bool compressed,
                                 const std::string& caption, int64_t maxSize) override
    {
        calls_->push_back("GET " + path);
        captions_->push_back(caption);
        if (!compressed)
            throw Exception("The loader asks for files compressed.");
        const auto it = files_->Contents.find(path);
        if (it == files_->Contents.end())
            throw Exception("VFS: no file \"" + path + "\".");
        if (maxSize >= 0 && static_cast<int64_t>(it->second.size()) > maxSize)
            throw Exception(Format("File \"%s\" is larger than expected.", path.c_str()));
        auto stream = std::make_unique<TFastMemoryStream>();
        WriteStreamRawString(*stream, it->second);
        stream->SetPosition(0);
        return stream;
    }
    void List(const std::string& path, std::vector<TVFSFileInfo>& list) override
    {
        calls_->push_back("LIST " + path);
        if (!files_->ListError.empty())
            throw Exception(files_->ListError);
        const auto it = files_->Folders.find(path);
        if (it == files_->Folders.end())
            throw Exception("VFS: Directory \"" + path + "\" doesn't exist.");
        list = it->second;
    }

private:
    const TFakeServerFiles* files_;
    std::vector<std::string>* calls_;
    std::vector<std::string>* captions_;
};

// Libraries found by file name among those "loaded by the system" (a file each) and those
// loaded here; loading one registers the classes its module defines.
class TFakeLibraries : public TModuleLibraries {
public:
    struct TRecord {
        std::vector<std::string> Loaded;    // file names, in loading order
        std::vector<std::string> Unloaded;  // the same
    };

    TFakeLibraries(TClassRegistry& registry, TRecord& record)
        : registry_(&registry), record_(&record)
    {}

    // module name -> classes its init registers
    std::map<std::string, std::vector<const TMetaClass*>> ClassesOf;
    // file name ("x.so") -> the file it was loaded from, for libraries the system loaded
    std::map<std::string, std::string> System;
    std::string LoadError;  // raised by every Load when set

    std::string FindLoaded(const std::string& fileName) override
    {
        for (const auto& [name, file] : System)
            if (AnsiSameText(name, fileName))
                return file;
        for (const std::string& file : record_->Loaded)
            if (AnsiSameText(file.substr(file.rfind('/') + 1), fileName))
                return file;
        return {};
    }
    TModuleHandle Load(const std::string& fileName) override
    {
        if (!LoadError.empty())
            throw Exception(LoadError);
        record_->Loaded.push_back(fileName);
        std::string module = fileName.substr(fileName.rfind('/') + 1);
        module.resize(module.size() - 3);  // ".so"
        for (const TMetaClass* cls : ClassesOf[module])
            registry_->RegisterClass(*cls, ThisModuleResources());
        return reinterpret_cast<TModuleHandle>(record_->Loaded.size());
    }
    void Unload(TModuleHandle handle) override
    {
        record_->Unloaded.push_back(record_->Loaded.at(reinterpret_cast<size_t>(handle) - 1));
    }

private:
    TClassRegistry* registry_;
    TRecord* record_;
};

// The listed entry of a library with these bytes.
inline TVFSFileInfo LibraryEntry(const std::string& name, const std::string& bytes)
{
    TVFSFileInfo entry;
    entry.Name = name;
    entry.Size = static_cast<int32_t>(bytes.size());
    entry.Hash = DigestString(haRipeMD160, bytes);
    return entry;
}
