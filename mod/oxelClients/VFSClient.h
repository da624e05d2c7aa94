#pragma once
// The client of the kernel's virtual file system, which serves callers that have not logged
// on, and the mirror that keeps a local folder equal to one of its folders.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/NetSupport.h"
#include "mod/oxelSystem/SystemRecords.h"

class ToxVFSClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    // The file's content in a stream of its own at position 0, inflated when asked
    // compressed. maxSize, when not negative, bounds the inflated content: a file that
    // turns out longer raises "File "%s" is larger than expected.".
    virtual std::unique_ptr<TStream> Get(const std::string& path, bool compressed,
                                         const std::string& caption, int64_t maxSize = -1);
    // A folder's entries, or the one entry of a file's path; list is replaced only once the
    // whole reply has been read.
    virtual void List(const std::string& path, std::vector<TVFSFileInfo>& list);

    // Gets the listed file compressed, at most its listed size, and writes it to fileName
    // through a temporary file when its digest is the listed one; false, with fileName left
    // as it was, when it is not.
    bool Fetch(const std::string& path, const TVFSFileInfo& entry, const std::string& caption,
               const std::string& fileName);

    // The caption of file transfers.
    static std::string GetDefaultProgressMessage() { return "Загрузка служебных файлов"; }
    // The caption of the transfer of file index (from 0) of count.
    static std::string GetProgressMessage(int index, int count);
};

// The common digest of a local file's bytes, in the form the file system lists.
std::string FileDigest(const std::string& fileName);

using TVFSMessageHandler = std::function<void(const std::string&)>;

class TVFSHelper {
public:
    // Makes localFolder hold exactly the files of vfsFolder: unlisted files go, files whose
    // digest differs are fetched again, missing ones are fetched. Each file arrives compressed,
    // must match its listed digest and replaces the local one only then, through a
    // temporary file; a failed transfer leaves the earlier file. Names that are not plain
    // file names are refused before anything changes. Stops at the first failure.
    static void SynchronizeDirectoryWithVFS(const std::string& localFolder,
                                            const std::string& vfsFolder,
                                            const TVFSMessageHandler& messageHandler,
                                            TTransmitter& transmitter);
};
