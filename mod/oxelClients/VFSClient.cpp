/*
 * Reads files and folder listings from the kernel's file system and brings a local folder into
 * line with a listing. The mirror works in a fixed order: list, check every name, delete what is
 * unlisted, compare digests, then fetch what is missing or different. Nothing is remembered
 * between runs; the digests of the local files alone decide what is loaded. Local entries are
 * examined without following links, so a link is treated as something to remove and not as the
 * file it points to.
 */
#include "mod/oxelClients/VFSClient.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelClients/ClientChannels.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/SysUtils.h"
#include "tech/crypt/SecUtils.h"

namespace fs = std::filesystem;

std::unique_ptr<TStream> ToxVFSClient::Get(const std::string& path, bool compressed,
                                           const std::string& caption, int64_t maxSize)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, path);
    WriteStreamBoolean(request, compressed);
    std::unique_ptr<TInputStream> reply = SendCommand(kVFSServiceChannel, "GET", &request, caption);
    const std::string bytes = reply->ReadBlock(reply->Remaining());
    auto content = std::make_unique<TFastMemoryStream>();
    if (!compressed) {
        content->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    } else {
        TFastStringStream packed(bytes);
        TDecompressionStream inflate(packed, false, false);
        char buffer[16384];
        for (;;) {
            const int32_t n = inflate.Read(buffer, sizeof buffer);
            if (n == 0)
                break;
            // Checked before the chunk is stored, so the content kept never exceeds the limit.
            // With maxSize 20000, a first chunk of 16384 passes and a second of 5000 raises, as
            // 21384 is over; a total of exactly 20000 passes.
            if (maxSize >= 0 && content->Size() + n > maxSize)
                throw Exception(Format("File \"%s\" is larger than expected.", path.c_str()));
            content->WriteBuffer(buffer, n);
        }
    }
    content->SetPosition(0);
    return content;
}

void ToxVFSClient::List(const std::string& path, std::vector<TVFSFileInfo>& list)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, path);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kVFSServiceChannel, "LIST", &request, "Загрузка служебной информации");
    const int32_t count = reply->ReadInteger();
    std::vector<TVFSFileInfo> entries;
    for (int32_t i = 0; i < count; ++i) {
        TVFSFileInfo entry;
        entry.LoadData(*reply);
        entries.push_back(std::move(entry));
    }
    list = std::move(entries);
}

bool ToxVFSClient::Fetch(const std::string& path, const TVFSFileInfo& entry,
                         const std::string& caption, const std::string& fileName)
{
    // The listed size is the limit: an entry of size 5 accepts 5 inflated bytes and raises at 6.
    // Content that is too short passes here and is caught by the digest.
    std::unique_ptr<TStream> content = Get(path, true, caption, entry.Size);
    if (!ConstantTimeEqual(DigestStream(haRipeMD160, *content), entry.Hash))
        return false;
    // Digesting has read the stream to its end, so it must go back to the start before the copy.
    content->SetPosition(0);
    TOutputFile file(fileName);
    file.Stream().CopyFrom(*content, content->Size());
    file.Commit();
    return true;
}

std::string ToxVFSClient::GetProgressMessage(int index, int count)
{
    return Format("%s (%d из %d)", GetDefaultProgressMessage().c_str(), index + 1, count);
}

std::string FileDigest(const std::string& fileName)
{
    TFileStream file(fileName, TFileStream::fmOpenRead);
    return DigestStream(haRipeMD160, file);
}

namespace {

// A name the server gives must name an entry right inside the mirror's folder.
void CheckPlainFileName(const std::string& name, const std::string& vfsFolder)
{
    if (!IsPlainFileName(name))
        throw Exception(Format("File name \"%s\" from VFS location \"%s\" is not allowed.",
                               name.c_str(), vfsFolder.c_str()));
}

void DeleteLocalFile(const std::string& path)
{
    std::error_code error;
    // Changing permissions follows a link and would alter the file it points to, so links are
    // removed as they are. An error here is not reported, since the removal below decides the
    // outcome.
    if (!fs::is_symlink(fs::symlink_status(path, error)))
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                        error);
    // The removal returns false without an error when there was nothing to remove; that counts as
    // a failure too.
    if (!fs::remove(path, error) || error)
        throw Exception(Format("Can't delete file \"%s\".", path.c_str()));
}

}  // namespace

void TVFSHelper::SynchronizeDirectoryWithVFS(const std::string& localFolder,
                                             const std::string& vfsFolder,
                                             const TVFSMessageHandler& messageHandler,
                                             TTransmitter& transmitter)
{
    auto message = [&](const std::string& text) {
        if (messageHandler)
            messageHandler(text);
    };
    if (!fs::exists(localFolder)) {
        message(Format("Creating directory \"%s\".", localFolder.c_str()));
        fs::create_directories(localFolder);
    }

    ToxVFSClient client(transmitter);
    message(Format("Retrieving contents of \"%s\".", vfsFolder.c_str()));
    std::vector<TVFSFileInfo> entries;
    client.List(vfsFolder, entries);
    std::set<std::string> listed;
    // Each name is later joined to localFolder, so all are checked before the first deletion: one
    // bad name at the end of the list stops the run with the folder's contents unchanged.
    for (const TVFSFileInfo& entry : entries) {
        CheckPlainFileName(entry.Name, vfsFolder);
        listed.insert(entry.Name);
    }

    // Names are compared exactly: the local file system tells letter case apart.
    std::vector<std::string> unneeded;
    // Paths are gathered here and deleted afterwards, because it is unspecified whether a
    // directory iterator still shows entries removed during the walk.
    for (const fs::directory_entry& item : fs::directory_iterator(localFolder)) {
        // This is the status of the entry itself: a link to a folder is not skipped as a folder
        // and goes when unlisted. Real subfolders that are not listed stay.
        const fs::file_status status = item.symlink_status();
        if (fs::is_directory(status))
            continue;
        if (!listed.contains(item.path().filename().string()))
            unneeded.push_back(item.path().string());
    }
    for (const std::string& path : unneeded) {
        message(Format("Deleting unneeded file \"%s\".", path.c_str()));
        DeleteLocalFile(path);
    }

    // These point into entries, which must not change until the loading loop is over.
    std::vector<const TVFSFileInfo*> wanted;
    for (const TVFSFileInfo& entry : entries) {
        const std::string path = localFolder + "/" + entry.Name;
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            // Never read or written through: the link goes and the file is fetched.
            message(Format("Deleting unneeded file \"%s\".", path.c_str()));
            DeleteLocalFile(path);
        } else if (fs::is_directory(status)) {
            message(Format("Deleting directory \"%s\".", path.c_str()));
            fs::remove_all(path);
        }
        // The status is asked again because the branches above may have removed the entry; its
        // name then counts as missing and is fetched.
        if (fs::is_regular_file(fs::symlink_status(path))) {
            if (ConstantTimeEqual(FileDigest(path), entry.Hash)) {
                message(Format("File \"%s\" is up to date.", path.c_str()));
                continue;
            }
            // Kept until its replacement has arrived whole.
            message(Format("File \"%s\" is out of date - deleting it.", path.c_str()));
        } else {
            message(Format("File \"%s\" is missing.", path.c_str()));
        }
        wanted.push_back(&entry);
    }

    const int count = static_cast<int>(wanted.size());
    for (int i = 0; i < count; ++i) {
        const TVFSFileInfo& entry = *wanted[static_cast<size_t>(i)];
        const std::string vfsPath = vfsFolder + "\\" + entry.Name;
        message(Format("Loading file \"%s\" from VFS location \"%s\".", entry.Name.c_str(),
                       vfsPath.c_str()));
        // The first mismatch ends the run. Files already loaded stay, and the next run finds them
        // up to date by their digests.
        if (!client.Fetch(vfsPath, entry, ToxVFSClient::GetProgressMessage(i, count),
                          localFolder + "/" + entry.Name))
            throw Exception(Format("File \"%s\" is corrupt.", entry.Name.c_str()));
    }
}
