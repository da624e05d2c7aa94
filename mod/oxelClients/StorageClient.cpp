#include "mod/oxelClients/StorageClient.h"

#include "mod/oxelClients/ClientChannels.h"
#include "tech/bag/Bag.h"

ToxStorageClient::ToxStorageClient(TTransmitter& transmitter, int64_t cacheCapacity)
    : ToxClient(transmitter), cacheCapacity_(cacheCapacity)
{}

std::unique_ptr<ToxHeader> ToxStorageClient::Head(TID id)
{
    TFastMemoryStream request;
    WriteStreamIDs(request, TIDArray{id});
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "HEAD", &request, "Получение информации");
    if (!reply->ReadBoolean())
        return nullptr;
    auto header = std::make_unique<ToxHeader>();
    header->LoadData(*reply);
    OX_ASSERT(reply->Remaining() == 0);
    return header;
}

TID ToxStorageClient::IDByName(TID containerID, const std::string& name)
{
    TFastMemoryStream request;
    WriteStreamID(request, containerID);
    WriteStreamSizedString(request, name);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "HEADBYNAME", &request, "Поиск");
    if (!reply->ReadBoolean())
        return 0;
    ToxHeader header;
    header.LoadData(*reply);
    return header.ID;
}

std::unique_ptr<TStoredObject> ToxStorageClient::GetObject(TID id)
{
    TFastMemoryStream request;
    WriteStreamID(request, id);
    WriteStreamInt64(request, 0);  // no version held: the bag always comes
    std::unique_ptr<TInputStream> reply =
        SendCommand(kStorageServiceChannel, "RETRIEVE", &request, "Загрузка");
    if (!reply->ReadBoolean())
        return nullptr;
    const TVersion version = reply->ReadInt64();
    ToxHeader header;
    header.LoadData(*reply);
    std::unique_ptr<TStoredObject> object =
        TStoredObject::CreateInstanceOf(TStoredObject::StaticClass(), header.ClassName);
    const std::string bag = reply->ReadBlock(reply->Remaining());
    ReadObjectFromString(bag, *object);
    object->ID = id;
    object->Name = header.Name;
    object->Version = version;
    return object;
}

std::unique_ptr<TStoredObject> ToxStorageClient::FindObject(TID id)
{
    std::unique_ptr<TStoredObject> object = GetObject(id);
    if (!object)
        throw Exception("Объект не найден.");
    return object;
}
