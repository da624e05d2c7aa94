#include "mod/oxelBase/Modifiers.h"

#include <typeinfo>

#include "mod/oxelBase/Question.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

constexpr uint16_t kModifierFormat = 1;
constexpr uint16_t kAlterantFormat = 1;
constexpr uint16_t kModifierListFormat = 1;
constexpr uint16_t kAlterantListFormat = 1;

constexpr char kModifierCategory[] = "catModifier";

std::string RegistryValue(const TMetaClass& cls, const char* name)
{
    const TClassDescriptor* descriptor = ClassRegistry().GetClass(NiceClassName(cls));
    if (!descriptor)
        return {};
    const TCategoryDescriptor* category = descriptor->LookupCategory(kModifierCategory);
    return category ? category->ValueOf(name) : std::string();
}

int32_t ReadElementCount(TBagReader& reader, const char* what)
{
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(Format("Invalid %s count: %d.", what, count));
    return count;
}

}  // namespace

// ---- ToxModifier

void ToxModifier::SaveData(TBagWriter& writer) const
{
    SaveDataInternal(writer);
}

void ToxModifier::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    LoadDataInternal(reader);
    Changed();
}

void ToxModifier::SaveDataInternal(TBagWriter& writer) const
{
    writer.WriteFormat(kModifierFormat);
}

void ToxModifier::LoadDataInternal(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kModifierFormat);
}

std::unique_ptr<TQuestion> ToxModifier::Apply(std::unique_ptr<TQuestion> question,
                                              ToxAlterantList& /*alterants*/) const
{
    return question;
}

void ToxModifier::ClearSourceData() {}

std::unique_ptr<ToxModifier> ToxModifier::Clone() const
{
    return CloneStorable(*this);
}

std::string ToxModifier::GetTitle() const
{
    const std::string name = NiceClassName(ClassType());
    if (!ClassRegistry().GetClass(name))
        return Format("<неизвестный модификатор> (%s)", name.c_str());
    return RegistryValue(ClassType(), "Title");
}

std::string ToxModifier::GetFormClassName() const
{
    return GetFormClassName(ClassType());
}

std::string ToxModifier::GetFormClassName(const TMetaClass& cls)
{
    return RegistryValue(cls, "EditorClass");
}

std::unique_ptr<ToxModifier> ToxModifier::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<ToxModifier>(name);
}

// ---- ToxAlterant

void ToxAlterant::SaveData(TBagWriter& writer) const
{
    SaveDataInternal(writer);
}

void ToxAlterant::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    LoadDataInternal(reader);
    Changed();
}

void ToxAlterant::SaveDataInternal(TBagWriter& writer) const
{
    writer.WriteFormat(kAlterantFormat);
}

void ToxAlterant::LoadDataInternal(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kAlterantFormat);
}

std::unique_ptr<TQuestion> ToxAlterant::Apply(std::unique_ptr<TQuestion> question) const
{
    return question;
}

std::unique_ptr<ToxAlterant> ToxAlterant::Clone() const
{
    return CloneStorable(*this);
}

std::unique_ptr<ToxAlterant> ToxAlterant::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<ToxAlterant>(name);
}

// ---- ToxModifierList

void ToxModifierList::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxModifierList::CheckIndex(int index) const
{
    if (index < 0 || index >= GetModifierCount())
        throw Exception(Format("Bad modifier index %d (count = %d).", index, GetModifierCount()));
}

void ToxModifierList::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kModifierListFormat);
    writer.WriteInteger(GetModifierCount(), "ModifierCount");
    for (size_t i = 0; i < modifiers_.size(); ++i)
        writer.WriteStorable(*modifiers_[i], Format("Modifiers[%zu]", i));
}

void ToxModifierList::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    Clear();
    CheckFormat(reader.ReadFormat() <= kModifierListFormat);
    const int32_t count = ReadElementCount(reader, "modifier");
    for (int32_t i = 0; i < count; ++i)
        Add(reader.ReadPolymorphic<ToxModifier>());
    Changed();
}

ToxModifier& ToxModifierList::Add(std::unique_ptr<ToxModifier> modifier)
{
    OX_ASSERT(modifier != nullptr);
    ToxModifier& added = *modifier;
    modifiers_.push_back(std::move(modifier));  // on failure the modifier is freed
    added.AddObserver(*this);
    Changed();
    return added;
}

std::unique_ptr<TQuestion> ToxModifierList::Apply(std::unique_ptr<TQuestion> question,
                                                  ToxAlterantList& alterants) const
{
    for (const auto& modifier : modifiers_)
        question = modifier->Apply(std::move(question), alterants);
    return question;
}

void ToxModifierList::Assign(const ToxModifierList& source)
{
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<ToxModifierList> ToxModifierList::Clone() const
{
    return CloneStorable(*this);
}

void ToxModifierList::Clear()
{
    if (modifiers_.empty())
        return;
    for (const auto& modifier : modifiers_)
        modifier->RemoveObserver(*this);
    modifiers_.clear();
    Changed();
}

void ToxModifierList::Delete(int index)
{
    CheckIndex(index);
    const auto it = modifiers_.begin() + index;
    (*it)->RemoveObserver(*this);
    modifiers_.erase(it);
    Changed();
}

ToxModifier& ToxModifierList::GetModifiers(int index)
{
    CheckIndex(index);
    return *modifiers_[static_cast<size_t>(index)];
}

const ToxModifier& ToxModifierList::GetModifiers(int index) const
{
    CheckIndex(index);
    return *modifiers_[static_cast<size_t>(index)];
}

int ToxModifierList::IndexOf(const ToxModifier* modifier) const
{
    for (size_t i = 0; i < modifiers_.size(); ++i)
        if (modifiers_[i].get() == modifier)
            return static_cast<int>(i);
    return -1;
}

void ToxModifierList::Move(int curIndex, int newIndex)
{
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    if (curIndex == newIndex)
        return;
    std::unique_ptr<ToxModifier> moved = std::move(modifiers_[static_cast<size_t>(curIndex)]);
    modifiers_.erase(modifiers_.begin() + curIndex);
    modifiers_.insert(modifiers_.begin() + newIndex, std::move(moved));
    Changed();
}

void ToxModifierList::ClearSourceData()
{
    TModifyBlock block(*this);
    for (const auto& modifier : modifiers_)
        modifier->ClearSourceData();
}

// ---- ToxAlterantList

void ToxAlterantList::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxAlterantList::CheckIndex(int index) const
{
    if (index < 0 || index >= GetAlterantCount())
        throw Exception(Format("Bad alterant index %d (count = %d).", index, GetAlterantCount()));
}

void ToxAlterantList::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kAlterantListFormat);
    writer.WriteInteger(GetAlterantCount(), "AlterantCount");
    for (size_t i = 0; i < alterants_.size(); ++i)
        writer.WriteStorable(*alterants_[i], Format("Alterants[%zu]", i));
}

void ToxAlterantList::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    Clear();
    CheckFormat(reader.ReadFormat() <= kAlterantListFormat);
    const int32_t count = ReadElementCount(reader, "alterant");
    for (int32_t i = 0; i < count; ++i)
        Add(reader.ReadPolymorphic<ToxAlterant>());
    Changed();
}

ToxAlterant& ToxAlterantList::Add(std::unique_ptr<ToxAlterant> alterant)
{
    OX_ASSERT(alterant != nullptr);
    ToxAlterant& added = *alterant;
    alterants_.push_back(std::move(alterant));
    added.AddObserver(*this);
    Changed();
    return added;
}

std::unique_ptr<TQuestion> ToxAlterantList::Apply(std::unique_ptr<TQuestion> question) const
{
    for (const auto& alterant : alterants_)
        question = alterant->Apply(std::move(question));
    return question;
}

void ToxAlterantList::Assign(const ToxAlterantList& source)
{
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<ToxAlterantList> ToxAlterantList::Clone() const
{
    return CloneStorable(*this);
}

void ToxAlterantList::Clear()
{
    if (alterants_.empty())
        return;
    for (const auto& alterant : alterants_)
        alterant->RemoveObserver(*this);
    alterants_.clear();
    Changed();
}

ToxAlterant& ToxAlterantList::GetAlterants(int index)
{
    CheckIndex(index);
    return *alterants_[static_cast<size_t>(index)];
}

const ToxAlterant& ToxAlterantList::GetAlterants(int index) const
{
    CheckIndex(index);
    return *alterants_[static_cast<size_t>(index)];
}
