// The storage channel: each command reads its request, calls the store with the caller's
// rights checked and writes its reply. Counts and lengths in a request are checked by the
// readers against the bytes that actually came before anything is reserved.

#include "kernel/KernelProcessors.h"
#include "kernel/StorageManager.h"
#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"

namespace {

using TReply = std::unique_ptr<TFastMemoryStream>;

// The count goes first as a 32-bit integer, so an empty list is written as a single zero and the
// reader knows how many headers follow.
void WriteHeaders(TStream& out, const std::vector<ToxHeader>& headers)
{
    WriteStreamInteger(out, static_cast<int32_t>(headers.size()));
    for (const ToxHeader& header : headers)
        header.SaveData(out);
}

// The flag comes first and a header follows only when it is true. A missing object therefore still
// takes up one entry, which keeps a HEAD reply in step with the requested IDs.
void WriteOptionalHeader(TStream& out, const std::optional<ToxHeader>& header)
{
    WriteStreamBoolean(out, header.has_value());
    if (header)
        header->SaveData(out);
}

// MOVE and COPY: objects, source, target and the optional names.
struct TTransferRequest {
    TIDArray Objects;
    TID Source = 0;
    TID Target = 0;
    std::optional<std::vector<std::string>> Names;

    // The members are filled in the order of the bytes: objects, source, target, a flag and, only
    // if the flag is set, the names. Reordering these reads would misread the request.
    explicit TTransferRequest(TInputStream& request)
    {
        Objects = ReadInputIDs(request);
        Source = ReadInputID(request);
        Target = ReadInputID(request);
        if (request.ReadBoolean()) {
            Names.emplace();
            request.ReadStrings(*Names);
        }
    }
    // Points into this request, so it is valid only while the request object lives. A list that
    // was sent but is empty gives a pointer to an empty vector, which differs from the null for
    // "no names sent".
    const std::vector<std::string>* NameList() const { return Names ? &*Names : nullptr; }
};

}  // namespace

TStorageProcessor::TStorageProcessor(TStorageManager& manager)
    : ToxProcessor(manager, kStorageChannelID, false, true), manager_(manager)
{}

// Commands are compared exactly, case included. A branch either fills the reply stream or returns
// null when the command has no reply body.
std::unique_ptr<TStream> TStorageProcessor::PerformInternal(const std::string& command,
                                                            TInputStream& request)
{
    TStorageManager& m = manager_;
    auto reply = std::make_unique<TFastMemoryStream>();
    if (command == "CREATE") {
        // Each field is read in a statement of its own because C++ does not fix the order in which
        // arguments are evaluated; reads placed inside the call could take the fields in the wrong
        // order.
        const TID container = ReadInputID(request);
        const std::string name = request.ReadString();
        // The bag carries no length: it is whatever is left of the request, so it has to be read
        // last.
        const std::string bag = request.ReadBlock(request.Remaining());
        m.CreateObject(name, bag, container).SaveData(*reply);
    } else if (command == "CREATEIFNOTEXISTS") {
        const TID container = ReadInputID(request);
        const std::string name = request.ReadString();
        const std::string bag = request.ReadBlock(request.Remaining());
        const TCreateResult result = m.CreateObjectIfNotExists(name, bag, container);
        WriteStreamBoolean(*reply, result.Created);
        result.Header.SaveData(*reply);
    } else if (command == "RETRIEVE") {
        const TID object = ReadInputID(request);
        const TVersion known = request.ReadInt64();
        m.RetrieveObject(*reply, known, object);
    } else if (command == "STORE") {
        const TID object = ReadInputID(request);
        const TVersion expected = request.ReadInt64();
        const std::string bag = request.ReadBlock(request.Remaining());
        WriteStreamInt64(*reply, m.StoreObject(bag, expected, object));
    } else if (command == "DELETE") {
        const TID container = ReadInputID(request);
        const TIDArray objects = ReadInputIDs(request);
        m.DeleteObjects(objects, container);
        return nullptr;
    } else if (command == "HEAD") {
        // No count is written: the client matches entries to its own list of IDs by position.
        for (const std::optional<ToxHeader>& header : m.GetHeaders(ReadInputIDs(request)))
            WriteOptionalHeader(*reply, header);
    } else if (command == "LIST") {
        WriteHeaders(*reply, m.ListObjects(ReadInputID(request)));
    } else if (command == "MOVE") {
        const TTransferRequest r(request);
        // The request carries source before target, while the manager takes target before source.
        // Both are plain IDs, so the compiler would not notice a swap.
        m.MoveObjects(r.Objects, r.NameList(), r.Target, r.Source);
        return nullptr;
    } else if (command == "COPY") {
        const TTransferRequest r(request);
        WriteStreamIDs(*reply, m.CopyObjects(r.Objects, r.NameList(), r.Target, r.Source));
    } else if (command == "HEADBYNAME") {
        const TID container = ReadInputID(request);
        const std::string name = request.ReadString();
        WriteOptionalHeader(*reply, m.GetHeaderByName(name, container));
    } else if (command == "LISTROOTS") {
        WriteHeaders(*reply, m.ListRoots());
    } else {
        throw CreateUnknownCommandException();
    }
    return reply;
}
