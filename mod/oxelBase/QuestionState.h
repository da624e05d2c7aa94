#pragma once
// Answer states: each question kind has one state class, holding either a respondent's answer
// or the question's right answer.

#include <memory>
#include <string_view>

#include "mod/oxelBase/StorableModel.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"
#include "tech/core/Exceptions.h"

class TStream;
class TMetaClass;

// A state of the wrong class or shape offered to a question.
class EIncompatibleQuestionState : public Exception {
public:
    EIncompatibleQuestionState() : Exception("Incompatible question state.") {}
};

class TQuestionState : public TStorableModel {
    OX_CLASS(TQuestionState, TVersionedObjectEx);

public:
    TQuestionState() = default;

    // source must be of exactly this class; copied through the bag.
    void Assign(const TQuestionState& source);
    // Empties the state: assigns a fresh instance of its own class.
    void Clear();
    std::unique_ptr<TQuestionState> Clone() const;

    // A new instance of the class registered under name, refused unless it is a state class.
    static std::unique_ptr<TQuestionState> CreateInstanceOf(std::string_view name);
    // The next nested bag of reader as a new state of the class its format name names; the
    // class is checked against base before anything is constructed.
    static std::unique_ptr<TQuestionState> CreateFromBag(TBagReader& reader,
                                                         const TMetaClass& base = StaticClass());
    // The same for one whole bag within the next size bytes of stream.
    static std::unique_ptr<TQuestionState> CreateFromStream(TStream& stream, int32_t size,
                                                            const TMetaClass& base = StaticClass());
    template <class T>
    static std::unique_ptr<T> CreateFromBag(TBagReader& reader);

protected:
    // Each level lets its parent write first, then writes its format element and fields.
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

template <class T>
std::unique_ptr<T> TQuestionState::CreateFromBag(TBagReader& reader)
{
    std::unique_ptr<TQuestionState> state = CreateFromBag(reader, T::StaticClass());
    T* typed = dynamic_cast<T*>(state.get());
    OX_ASSERT(typed != nullptr);
    state.release();
    return std::unique_ptr<T>(typed);
}
