/*
 * Turns object store calls into commands on the storage channel: each method writes its arguments
 * to a memory stream in a fixed order, sends them and decodes the reply in the same strict order.
 * GetObject and SaveObject fill the cache, and GetObject offers the cached version so that an
 * unchanged bag need not travel again. Both creating methods share Create, and copying and moving
 * share Transfer. Methods that fill a caller's list or catalog read the whole reply first, so a
 * broken reply adds nothing.
 */
#include "mod/oxelClients/StorageClient.h"

#include "mod/oxelClients/ClientChannels.h"
#include "tech/bag/Bag.h"
#include "tech/core/ListUtils.h"
#include "tech/core/Streams.h"

namespace {

std::unique_ptr<ToxHeader> ReadHeader(TInputStream& in)
{
    auto header = std::make_unique<ToxHeader>();
    header->LoadData(in);
    return header;
}

std::unique_ptr<ToxHeader> ReadOptionalHeader(TInputStream& in)
{
    return in.ReadBoolean() ? ReadHeader(in) : nullptr;
}

// Maps an empty list to null, which Transfer takes as "keep the names"; an empty list passed on as
// it is would fail its check that names and IDs match in number. The pointer refers to the
// caller's vector, so it is good only while that lives.
const std::vector<std::string>* NamesOrNone(const std::vector<std::string>& names)
{
    return names.empty() ? nullptr : &names;
}

}  // namespace

ToxStorageClient::ToxStorageClient(TTransmitter& transmitter, int64_t cacheCapacity)
    : ToxClient(transmitter), cache_(cacheCapacity)
{}

std::unique_ptr<ToxHeader> ToxStorageClient::Create(const std::string& command,
                                                    TStoredObject& object, TID containerID,
                                                    bool* created)
{
    TFastMemoryStream request;
    WriteStreamID(request, containerID);
    WriteStreamSizedString(request, object.Name);
    WriteObjectToStream(object, request);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, command, &request, "Создание объекта");
    // Only the command with a created flag answers with a leading boolean. For plain CREATE the
    // test stops at the null pointer and leaves the reply untouched, so the header is read from
    // the right place.
    const bool isNew = created == nullptr || reply->ReadBoolean();
    std::unique_ptr<ToxHeader> header = ReadHeader(*reply);
    // An object that was already there leaves the caller's ID and version alone, since the
    // returned header describes the stored object and not this one. The cache is not filled here,
    // so a first GetObject still fetches the bag.
    if (isNew) {
        object.ID = header->ID;
        object.Version = 1;
    }
    if (created)
        *created = isNew;
    return header;
}

std::unique_ptr<ToxHeader> ToxStorageClient::CreateObject(TStoredObject& object, TID containerID)
{
    return Create("CREATE", object, containerID, nullptr);
}

std::unique_ptr<ToxHeader> ToxStorageClient::CreateObjectIfNotExists(TStoredObject& object,
                                                                     TID containerID, bool* created)
{
    bool isNew = false;
    std::unique_ptr<ToxHeader> header = Create("CREATEIFNOTEXISTS", object, containerID, &isNew);
    if (created)
        *created = isNew;
    return header;
}

void ToxStorageClient::DeleteObjects(TID containerID, const TIDArray& ids)
{
    if (ids.empty())
        return;
    // The request carries the IDs in CompareIDs order, sorted in a copy because the caller's array
    // is const.
    TIDArray sorted = ids;
    std::sort(sorted.begin(), sorted.end(), [](TID a, TID b) { return CompareIDs(a, b) < 0; });
    TFastMemoryStream request;
    WriteStreamID(request, containerID);
    WriteStreamIDs(request, sorted);
    SendCommand(kStorageServiceChannel, "DELETE", &request, "Удаление");
    // Reached only once the command has returned, so an exception from SendCommand leaves the
    // cached copies in place.
    for (TID id : ids)
        cache_.DeleteObject(id);
}

std::unique_ptr<TStoredObject> ToxStorageClient::GetObject(TID id)
{
    // This is 0 when nothing is cached. The lookup also counts as a use of the entry.
    const TVersion known = cache_.GetObjectVersion(id);
    TFastMemoryStream request;
    WriteStreamID(request, id);
    WriteStreamInt64(request, known);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "RETRIEVE", &request, "Загрузка");
    if (!reply->ReadBoolean()) {
        // A copy from an earlier load must not outlive an object the server no longer yields.
        cache_.DeleteObject(id);
        return nullptr;
    }
    const TVersion version = reply->ReadInt64();
    const std::unique_ptr<ToxHeader> header = ReadHeader(*reply);
    // The header's class name picks the concrete class, so the instance must exist before the bag
    // can fill it. The name also comes from this header, never from the cache, so a renamed object
    // shows its current name even when its bag is the cached one.
    std::unique_ptr<TStoredObject> object =
        TStoredObject::CreateInstanceOf(TStoredObject::StaticClass(), header->ClassName);
    object->ID = id;
    object->Name = header->Name;
    object->Version = version;
    // Version 0 means no cached copy, so it can't count as a match. For example, known 5 and
    // answer 5 reads the cache, while known 5 and answer 6 reads the bag from the reply.
    if (version == known && known != 0) {
        // The server confirmed our copy and sent no bag.
        TVersion cachedVersion = 0;
        TStream* cached = nullptr;
        const bool held = cache_.GetObject(id, cachedVersion, cached);
        OX_ASSERT(held);
        // The cast can't overflow, because the cache accepts no capacity above INT32_MAX and no
        // entry larger than its capacity.
        ReadObjectFromStream(*cached, static_cast<int32_t>(cached->Size()), *object);
    } else {
        const std::string bag = reply->ReadBlock(reply->Remaining());
        TFastStringStream bytes(bag);
        // The result is ignored on purpose: the object is read from bag itself, so one too large
        // for the cache still loads. The put also drops the older version.
        cache_.PutObject(id, version, bytes, static_cast<int64_t>(bag.size()));
        ReadObjectFromString(bag, *object);
    }
    return object;
}

bool ToxStorageClient::GetObjectData(TID id, TVersion& version, std::unique_ptr<ToxHeader>& header,
                                     std::string& data)
{
    OX_ASSERT(header == nullptr);
    TFastMemoryStream request;
    WriteStreamID(request, id);
    // Offering version 0 claims no copy, so the bag comes with the reply whatever the cache holds.
    WriteStreamInt64(request, 0);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "RETRIEVE", &request, "Загрузка");
    if (!reply->ReadBoolean())
        return false;
    const TVersion stored = reply->ReadInt64();
    std::unique_ptr<ToxHeader> read = ReadHeader(*reply);
    data = reply->ReadBlock(reply->Remaining());
    // The outputs are set only after the last read, so a failed read leaves all three as they
    // were.
    version = stored;
    header = std::move(read);
    return true;
}

std::unique_ptr<TStoredObject> ToxStorageClient::FindObject(TID id)
{
    std::unique_ptr<TStoredObject> object = GetObject(id);
    if (!object)
        throw CreateObjectNotFoundException();
    return object;
}

bool ToxStorageClient::SaveObject(TStoredObject& object, TCheckVersionFlag flag)
{
    TFastMemoryStream request;
    WriteStreamID(request, object.ID);
    // A version of 0 asks the server to skip the comparison; otherwise it compares the version
    // this object was loaded or last saved with.
    WriteStreamInt64(request, flag == cvfIgnoreStoredVersion ? 0 : object.Version);
    // Marks where the bag begins, after the ID and version, so the same buffer can later feed the
    // cache without writing the object again.
    const int64_t bagStart = request.Position();
    WriteObjectToStream(object, request);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "STORE", &request, "Сохранение");
    const TVersion version = reply->ReadInt64();
    if (version == 0)
        return false;
    object.Version = version;
    // What the server now holds is exactly this bag: the next load needs only the header.
    request.SetPosition(bagStart);
    // PutObject copies from the current position, hence the rewind. With bagStart 16 and a request
    // of 216 bytes, the 200 bytes of the bag are cached.
    cache_.PutObject(object.ID, version, request, request.Size() - bagStart);
    return true;
}

void ToxStorageClient::Head(const TIDArray& ids, std::vector<std::unique_ptr<ToxHeader>>& list)
{
    if (ids.empty())
        return;
    TFastMemoryStream request;
    WriteStreamIDs(request, ids);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "HEAD", &request, "Получение информации");
    std::vector<std::unique_ptr<ToxHeader>> read;
    // The reply has no count of its own: it holds one flag per requested ID, followed by a header
    // when the flag is true. A repeated ID gets its own entry.
    for (size_t i = 0; i < ids.size(); ++i)
        read.push_back(ReadOptionalHeader(*reply));
    for (auto& header : read)
        list.push_back(std::move(header));
}

std::unique_ptr<ToxHeader> ToxStorageClient::Head(TID id)
{
    std::vector<std::unique_ptr<ToxHeader>> list;
    Head(TIDArray{id}, list);
    OX_ASSERT(list.size() == 1);
    // The list always has one element here, but that element is null when the object is missing.
    return std::move(list.front());
}

bool ToxStorageClient::ObjectExists(TID id)
{
    return Head(id) != nullptr;
}

void ToxStorageClient::List(TID containerID, ToxCatalog& catalog)
{
    TFastMemoryStream request;
    WriteStreamID(request, containerID);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "LIST", &request, "Чтение каталога");
    const int32_t count = reply->ReadInteger();
    // A negative count would skip the loop and pass for an empty container, so it is raised as an
    // error.
    if (count < 0)
        throw Exception(Format("Invalid header count: %d.", count));
    std::vector<std::unique_ptr<ToxHeader>> read;
    for (int32_t i = 0; i < count; ++i)
        read.push_back(ReadHeader(*reply));
    for (const auto& header : read)
        catalog.Add(*header);
}

void ToxStorageClient::ListRoots(std::vector<std::unique_ptr<ToxHeader>>& list)
{
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "LISTROOTS", nullptr, "Поиск доступных каталогов");
    const int32_t count = reply->ReadInteger();
    if (count < 0)
        throw Exception(Format("Invalid header count: %d.", count));
    std::vector<std::unique_ptr<ToxHeader>> read;
    for (int32_t i = 0; i < count; ++i)
        read.push_back(ReadHeader(*reply));
    for (auto& header : read)
        list.push_back(std::move(header));
}

// Sends the IDs sorted, with each name still beside its ID, and puts the answers back in the
// caller's order. An empty ids sends nothing and returns an empty array.
TIDArray ToxStorageClient::Transfer(const std::string& command, const std::string& caption,
                                    const TIDArray& ids, TID sourceID, TID targetID,
                                    const std::vector<std::string>* names, bool repliesWithIDs)
{
    if (ids.empty())
        return {};
    OX_ASSERT(names == nullptr || names->size() == ids.size());
    const auto count = static_cast<int32_t>(ids.size());
    // order[i] is the caller's position of the ID sent in place i. If CompareIDs sorts by value,
    // ids {30, 10, 20} give order {1, 2, 0} and go out as {10, 20, 30}.
    const TIntegerArray order = BuildSortingPermutation(
        count, [&](int32_t a, int32_t b) { return CompareIDs(ids[a], ids[b]); });
    TIDArray sortedIDs;
    std::vector<std::string> sortedNames;
    for (int32_t i : order) {
        sortedIDs.push_back(ids[i]);
        if (names)
            sortedNames.push_back((*names)[i]);
    }
    TFastMemoryStream request;
    WriteStreamIDs(request, sortedIDs);
    WriteStreamID(request, sourceID);
    WriteStreamID(request, targetID);
    WriteStreamBoolean(request, names != nullptr);
    if (names)
        WriteStreamSizedStrings(request, sortedNames);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, command, &request, caption);
    // An empty reply is accepted only for a command that need not answer with IDs. If such a
    // command does send some, they are still read and counted below.
    if (!repliesWithIDs && reply->Remaining() == 0)
        return {};
    // The reply is the other end's data: a wrong one is a read error like any short reply.
    const TIDArray got = ReadInputIDs(*reply);
    if (got.size() != ids.size())
        throw EReadError(Format("%s: %d ID(s) in the reply, %d expected.", command.c_str(),
                                static_cast<int>(got.size()), count));
    TIDArray result(ids.size(), 0);
    // Undoes the sorting: with order {1, 2, 0}, a reply {101, 102, 103} becomes {103, 101, 102},
    // so that result[k] belongs to ids[k].
    for (size_t i = 0; i < got.size(); ++i)
        result[static_cast<size_t>(order[i])] = got[i];
    return result;
}

TIDArray ToxStorageClient::CopyObjects(const TIDArray& ids, TID sourceID, TID targetID,
                                       const std::vector<std::string>* names)
{
    return Transfer("COPY", "Копирование", ids, sourceID, targetID, names, true);
}

void ToxStorageClient::MoveObjects(const TIDArray& ids, TID sourceID, TID targetID,
                                   const std::vector<std::string>* names)
{
    // Renaming and moving differ only in the caption; the command and the request layout are the
    // same.
    Transfer("MOVE", sourceID == targetID ? "Переименование" : "Перемещение", ids, sourceID,
             targetID, names, false);
}

TIDArray ToxStorageClient::CopyObjects(const TIDArray& ids, TID sourceID, TID targetID,
                                       const std::vector<std::string>& names)
{
    return CopyObjects(ids, sourceID, targetID, NamesOrNone(names));
}

void ToxStorageClient::MoveObjects(const TIDArray& ids, TID sourceID, TID targetID,
                                   const std::vector<std::string>& names)
{
    MoveObjects(ids, sourceID, targetID, NamesOrNone(names));
}

std::unique_ptr<ToxHeader> ToxStorageClient::HeadByName(TID containerID, const std::string& name)
{
    TFastMemoryStream request;
    WriteStreamID(request, containerID);
    WriteStreamSizedString(request, name);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "HEADBYNAME", &request, "Поиск");
    return ReadOptionalHeader(*reply);
}

TID ToxStorageClient::IDByName(TID containerID, const std::string& name)
{
    std::unique_ptr<ToxHeader> header = HeadByName(containerID, name);
    // 0 stands for "no such object", so callers must test for it before using the result as an ID.
    return header ? header->ID : 0;
}
