/*
 * Implements the base behaviour of modifiers and alterants and the two lists that run them. A list
 * passes the question through its items in order, each item receiving the object the previous one
 * returned, so an item may replace the question. Both base Apply methods hand the question back
 * untouched, leaving real changes to derived classes. Titles and editor class names come from the
 * class registry, looked up by the class's nice name.
 */
#include "mod/oxelBase/Modifiers.h"

#include <typeinfo>

#include "mod/oxelBase/Question.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

constexpr uint16_t kModifierFormat = 1;
constexpr uint16_t kAlterantFormat = 1;

constexpr char kModifierCategory[] = "catModifier";

// Gives an empty string both for an unregistered class and for one without the modifier category;
// a caller that must tell them apart has to ask the registry itself, as GetTitle does.
std::string RegistryValue(const TMetaClass& cls, const char* name)
{
    const TClassDescriptor* descriptor = ClassRegistry().GetClass(NiceClassName(cls));
    if (!descriptor)
        return {};
    const TCategoryDescriptor* category = descriptor->LookupCategory(kModifierCategory);
    return category ? category->ValueOf(name) : std::string();
}

}  // namespace

// ---- ToxModifier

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
    // Tested first because RegistryValue would answer an unregistered class with an empty string.
    // A registered class without the category still gets an empty title, not the placeholder.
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

std::unique_ptr<TQuestion> ToxModifierList::Apply(std::unique_ptr<TQuestion> question,
                                                  ToxAlterantList& alterants) const
{
    // Ownership moves into each call and comes back with its result, so no pointer to the question
    // taken before the loop may be used after it. An empty list returns the question as given.
    for (const auto& modifier : ItemVector())
        question = modifier->Apply(std::move(question), alterants);
    return question;
}

void ToxModifierList::Assign(const ToxModifierList& source)
{
    // Requires the same dynamic type on both sides, so a list of a class derived from the source's
    // does not pass either.
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<ToxModifierList> ToxModifierList::Clone() const
{
    return CloneStorable(*this);
}

void ToxModifierList::ClearSourceData()
{
    // The block lives to the end of the method and so spans the calls on all the items.
    TModifyBlock block(*this);
    for (const auto& modifier : ItemVector())
        modifier->ClearSourceData();
}

// ---- ToxAlterantList

std::unique_ptr<TQuestion> ToxAlterantList::Apply(std::unique_ptr<TQuestion> question) const
{
    // Each alterant was recorded on the question as the earlier ones had left it, so replay has to
    // keep the list order.
    for (const auto& alterant : ItemVector())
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
