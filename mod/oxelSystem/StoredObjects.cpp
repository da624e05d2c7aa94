/*
 * Saves and loads objects as nested class levels, where each level calls its parent first and then
 * handles its own format number. Clone and Assign copy through that same bag form, so a field that
 * a class leaves out of its bag is not copied either. Objects are created from class information
 * or by registered name.
 */
#include "mod/oxelSystem/StoredObjects.h"

#include <typeinfo>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

// The number each level writes and also the highest it accepts on loading.
constexpr uint16_t kStoredObjectFormat = 2;
constexpr uint16_t kServiceFormat = 1;

}  // namespace

void TStoredObject::SaveData(TBagWriter& writer) const
{
    SaveDataInternal(writer);
}

void TStoredObject::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    LoadDataInternal(reader);
    // Skipped when loading raises, though the block above still closes on the way out.
    Changed();
}

void TStoredObject::SaveDataInternal(TBagWriter& writer) const
{
    writer.WriteFormat(kStoredObjectFormat);
}

void TStoredObject::LoadDataInternal(TBagReader& reader)
{
    const uint16_t version = reader.ReadFormat();
    CheckFormat(version <= kStoredObjectFormat);
    if (version == 1) {
        // Old bags listed identifiers that are no longer kept.
        const int32_t n = reader.ReadInteger();
        // An identifier takes 8 bytes, and the 64-bit product keeps n * 8 below within 32 bits:
        // 268435455 gives 2147483640 and passes, while 268435456 gives 2147483648 and is refused.
        if (n < 0 || static_cast<int64_t>(n) * 8 > 0x7FFFFFFF)
            throw Exception(Format("StoredObject: Invalid ID count: %d.", n));
        reader.CheckAvailable(n * 8);
        for (int32_t i = 0; i < n; ++i)
            reader.ReadID();
    }
}

std::unique_ptr<TStoredObject> TStoredObject::Clone() const
{
    // A class without its own class information would be copied as its parent.
    OX_ASSERT(HasOwnClassInfo());
    std::unique_ptr<TObject> obj = ClassType().CreateInstance();
    auto* copy = dynamic_cast<TStoredObject*>(obj.get());
    OX_ASSERT(copy != nullptr);
    // Released only after the assertion, so obj still frees the instance if the cast has failed.
    obj.release();
    std::unique_ptr<TStoredObject> result(copy);
    result->Assign(*this);
    result->ID = ID;
    result->Name = Name;
    result->Version = Version;
    return result;
}

void TStoredObject::Assign(const TStoredObject& source)
{
    // Compares the exact classes, since a bag holds one section per class level and another class
    // would read different sections.
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source == this)
        return;
    CloneStorableObject(source, *this);
}

std::unique_ptr<TStoredObject> TStoredObject::CreateInstanceOf(const TMetaClass& baseClass,
                                                               std::string_view className)
{
    OX_ASSERT(baseClass.InheritsFrom(StaticClass()));
    std::unique_ptr<TObject> obj = ClassRegistry().CreateObject(className, baseClass);
    auto* stored = dynamic_cast<TStoredObject*>(obj.get());
    OX_ASSERT(stored != nullptr);
    obj.release();
    return std::unique_ptr<TStoredObject>(stored);
}

void TService::SaveDataInternal(TBagWriter& writer) const
{
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kServiceFormat);
}

void TService::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kServiceFormat);
}
