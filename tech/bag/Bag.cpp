#include "tech/bag/Bag.h"

#include <cstddef>
#include <typeinfo>

#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

namespace {

// The cross-cast from TObject to IStorable moves the pointer by the same amount for every
// object of one class, and each nested bag needs it once on writing and once on reading; the
// offsets of the classes met last are kept per thread, since the cast is costly in deep class
// trees. (Registered classes stay loaded for the life of the process, so a type's address is
// never reused by another one.)
struct TStorableOffset {
    const std::type_info* Type = nullptr;
    std::ptrdiff_t Offset = 0;
};
constexpr size_t kStorableOffsetSlots = 16;
thread_local TStorableOffset storableOffsets[kStorableOffsetSlots];
thread_local size_t nextStorableOffsetSlot = 0;

}  // namespace

IStorable& GetStorable(TObject& obj)
{
    const std::type_info& type = typeid(obj);
    for (const TStorableOffset& slot : storableOffsets)
        if (slot.Type == &type)
            return *reinterpret_cast<IStorable*>(reinterpret_cast<char*>(&obj) + slot.Offset);
    auto* storable = dynamic_cast<IStorable*>(&obj);
    if (!storable)
        throw Exception(Format("Class %s is non-storable.", obj.ClassName().c_str()));
    TStorableOffset& slot = storableOffsets[nextStorableOffsetSlot++ % kStorableOffsetSlots];
    slot.Type = &type;
    slot.Offset = reinterpret_cast<char*>(storable) - reinterpret_cast<char*>(&obj);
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
