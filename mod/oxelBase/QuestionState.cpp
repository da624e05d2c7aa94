/*
 * Copies, empties and creates answer states by way of their stored form and the class registry.
 * Assign and Clear both overwrite the object through CloneStorableObject, while the two bag and
 * stream readers check the base class and then pass the new object through AsState.
 */
#include "mod/oxelBase/QuestionState.h"

#include <typeinfo>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

constexpr uint16_t kQuestionStateFormat = 1;

// Ownership is released only after the cast is checked; a null object fails that check too.
std::unique_ptr<TQuestionState> AsState(std::unique_ptr<TObject> obj)
{
    auto* state = dynamic_cast<TQuestionState*>(obj.get());
    OX_ASSERT(state != nullptr);
    obj.release();
    return std::unique_ptr<TQuestionState>(state);
}

}  // namespace

void TQuestionState::SaveDataInternal(TBagWriter& writer) const
{
    writer.WriteFormat(kQuestionStateFormat);
}

void TQuestionState::LoadDataInternal(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kQuestionStateFormat);
}

void TQuestionState::Assign(const TQuestionState& source)
{
    // Compares the dynamic types, so a derived state is refused as well.
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source != this)
        CloneStorableObject(source, *this);
}

void TQuestionState::Clear()
{
    // Without class info of its own, ClassType would name an ancestor and the fresh instance would
    // be of the wrong class.
    OX_ASSERT(HasOwnClassInfo());
    const std::unique_ptr<TObject> fresh = ClassType().CreateInstance();
    CloneStorableObject(*fresh, *this);
}

std::unique_ptr<TQuestionState> TQuestionState::Clone() const
{
    return CloneStorable(*this);
}

std::unique_ptr<TQuestionState> TQuestionState::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<TQuestionState>(name);
}

std::unique_ptr<TQuestionState> TQuestionState::CreateFromBag(TBagReader& reader,
                                                              const TMetaClass& base)
{
    OX_ASSERT(base.InheritsFrom(StaticClass()));
    return AsState(reader.ReadPolymorphic(base));
}

std::unique_ptr<TQuestionState> TQuestionState::CreateFromStream(TStream& stream, int32_t size,
                                                                 const TMetaClass& base)
{
    OX_ASSERT(base.InheritsFrom(StaticClass()));
    return AsState(ReadNewObjectFromStream(stream, size, base));
}
