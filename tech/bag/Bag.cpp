#include "tech/bag/Bag.h"

#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

IStorable& GetStorable(TObject& obj)
{
    auto* storable = dynamic_cast<IStorable*>(&obj);
    if (!storable)
        throw Exception(Format("Class %s is non-storable.", obj.ClassName().c_str()));
    return *storable;
}

const IStorable& GetStorable(const TObject& obj)
{
    return GetStorable(const_cast<TObject&>(obj));
}

void WriteObjectToStream(const TObject& obj, TStream& stream, TPocketFlag pocketFlag)
{
    const IStorable& storable = GetStorable(obj);
    // A class without its own class information would be saved under its parent's name.
    OX_ASSERT(obj.HasOwnClassInfo());
    TBagWriter writer(stream, NiceClassName(obj.ClassName()), pocketFlag);
    storable.SaveData(writer);
    writer.Commit();
}

void AppendObjectToStream(const TObject& obj, TStream& stream, TPocketFlag pocketFlag)
{
    const int64_t start = stream.Position();
    OX_ASSERT(start == stream.Size());
    WriteStreamInteger(stream, 0);
    WriteObjectToStream(obj, stream, pocketFlag);
    const int64_t end = stream.Position();
    OX_ASSERT(end - start - 4 <= 0x7FFFFFFF);
    stream.SetPosition(start);
    WriteStreamInteger(stream, static_cast<int32_t>(end - start - 4));
    stream.SetPosition(end);
}

void ReadObjectFromStream(TStream& stream, int32_t size, TObject& obj)
{
    IStorable& storable = GetStorable(obj);
    TBagReader reader(stream, size);
    storable.LoadData(reader);
    reader.Commit();
}

std::string WriteObjectToString(const TObject& obj, TPocketFlag pocketFlag)
{
    TFastMemoryStream stream;
    WriteObjectToStream(obj, stream, pocketFlag);
    return stream.ToString();
}

void ReadObjectFromString(const std::string& data, TObject& obj)
{
    OX_ASSERT(data.size() <= 0x7FFFFFFF);
    TFastStringStream stream(data);
    ReadObjectFromStream(stream, static_cast<int32_t>(data.size()), obj);
}

int32_t GetStorableObjectSize(const TObject& obj)
{
    TFastMemoryStream stream;
    WriteObjectToStream(obj, stream);
    return static_cast<int32_t>(stream.Size());
}

void CloneStorableObject(const TObject& source, TObject& dest)
{
    TFastMemoryStream stream;
    WriteObjectToStream(source, stream);
    stream.SetPosition(0);
    ReadObjectFromStream(stream, static_cast<int32_t>(stream.Size()), dest);
}

std::unique_ptr<TObject> CloneStorable(const TObject& source)
{
    OX_ASSERT(source.HasOwnClassInfo());
    std::unique_ptr<TObject> copy = source.ClassType().CreateInstance();
    CloneStorableObject(source, *copy);
    return copy;
}

bool SameStorableObjects(const TObject& a, const TObject& b)
{
    return a.ClassType().SameClass(b.ClassType()) &&
           WriteObjectToString(a) == WriteObjectToString(b);
}

std::unique_ptr<TObject> ReadNewObjectFromStream(TStream& stream, int32_t size,
                                                 const TMetaClass& base)
{
    TBagReader reader(stream, size);
    std::unique_ptr<TObject> obj = reader.LoadNewObject(base);
    reader.Commit();
    return obj;
}
