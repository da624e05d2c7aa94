#pragma once
// Saving and loading whole objects as bags.

#include <cstdint>
#include <memory>
#include <string>

#include "tech/bag/BagProcessor.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/ClassReg/MetaClass.h"

// The object's IStorable, or "Class %s is non-storable.".
IStorable& GetStorable(TObject& obj);
const IStorable& GetStorable(const TObject& obj);

// One bag at the stream's position, named after the object's class without "T".
void WriteObjectToStream(const TObject& obj, TStream& stream,
                         TPocketFlag pocketFlag = pfWritePocket);
// At the end of the stream: an Integer byte count, then the object's bag.
void AppendObjectToStream(const TObject& obj, TStream& stream,
                          TPocketFlag pocketFlag = pfWritePocket);
// Loads obj from the bag within the next size bytes and moves past the bag.
void ReadObjectFromStream(TStream& stream, int32_t size, TObject& obj);

std::string WriteObjectToString(const TObject& obj, TPocketFlag pocketFlag = pfWritePocket);
void ReadObjectFromString(const std::string& data, TObject& obj);
// Length of the object's bag with its pocket.
int32_t GetStorableObjectSize(const TObject& obj);

// Copies source into dest (usually a fresh instance of the same class) through its bag.
void CloneStorableObject(const TObject& source, TObject& dest);
// A new instance of source's class holding a copy of source.
std::unique_ptr<TObject> CloneStorable(const TObject& source);
template <class T>
std::unique_ptr<T> CloneStorable(const T& source)
{
    std::unique_ptr<TObject> copy = CloneStorable(static_cast<const TObject&>(source));
    T* typed = dynamic_cast<T*>(copy.get());
    OX_ASSERT(typed != nullptr);
    copy.release();
    return std::unique_ptr<T>(typed);
}
// Same class and byte-identical bags (with pocket).
bool SameStorableObjects(const TObject& a, const TObject& b);

// A new object of the class registered under the bag's format name, refused unless the class
// descends from base; loaded from the bag within the next size bytes.
std::unique_ptr<TObject> ReadNewObjectFromStream(TStream& stream, int32_t size,
                                                 const TMetaClass& base);
template <class B>
std::unique_ptr<B> ReadNewObjectFromStream(TStream& stream, int32_t size)
{
    std::unique_ptr<TObject> obj = ReadNewObjectFromStream(stream, size, B::StaticClass());
    B* typed = dynamic_cast<B*>(obj.get());
    OX_ASSERT(typed != nullptr);
    obj.release();
    return std::unique_ptr<B>(typed);
}
