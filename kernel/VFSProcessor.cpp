// The file-system channel: directory listings and files for any caller, without a
// transaction.

#include "kernel/KernelProcessors.h"
#include "kernel/VFSManager.h"
#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"

TVFSProcessor::TVFSProcessor(TVFSManager& manager)
    : ToxProcessor(manager, kVFSChannelID, true, false), manager_(manager)
{}

// Command names are matched exactly. The request has to be read in the order it was written, for
// GET the path and then the flag. Exceptions of the manager pass through to the caller of this
// method.
std::unique_ptr<TStream> TVFSProcessor::PerformInternal(const std::string& command,
                                                        TInputStream& request)
{
    if (command == "GET") {
        const std::string path = request.ReadString();
        const bool compressed = request.ReadBoolean();
        return manager_.GetFile(path, compressed);
    }
    if (command == "LIST") {
        const std::vector<TVFSFileInfo> files = manager_.ListFiles(request.ReadString());
        auto reply = std::make_unique<TFastMemoryStream>();
        // The count goes first so that the reader knows how many records follow: three files give
        // 3 and then three records.
        WriteStreamInteger(*reply, static_cast<int32_t>(files.size()));
        for (const TVFSFileInfo& file : files)
            file.SaveData(*reply);
        return reply;
    }
    throw CreateUnknownCommandException();
}
