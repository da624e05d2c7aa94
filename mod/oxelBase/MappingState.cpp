/*
 * Keeps a list answer as integers, where SetAnswer and Blank notify of the change and loading
 * swaps the array in directly, and tests whether a mapping fits a count.
 */
#include "mod/oxelBase/MappingState.h"

#include <vector>

#include "tech/bag/Bag.h"

namespace {

constexpr uint16_t kMappingStateFormat = 1;

}  // namespace

void TMappingQuestionState::SetAnswer(TIntegerArray answer)
{
    answer_ = std::move(answer);
    Changed();
}

void TMappingQuestionState::Blank()
{
    SetAnswer(TIntegerArray(answer_.size(), -1));
}

void TMappingQuestionState::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionState::SaveDataInternal(writer);
    writer.WriteFormat(kMappingStateFormat);
    WriteIntegerArray(writer, answer_, "Answer");
}

void TMappingQuestionState::LoadDataInternal(TBagReader& reader)
{
    TQuestionState::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kMappingStateFormat);
    TIntegerArray read;
    ReadIntegerArray(reader, read);
    answer_.swap(read);
}

bool MappingFits(const TIntegerArray& mapping, int32_t count, bool unique)
{
    // A negative count must not reach the cast, which would turn it into a huge size.
    std::vector<bool> seen(unique && count > 0 ? static_cast<size_t>(count) : 0, false);
    for (const int32_t v : mapping) {
        if (v < -1 || v >= count)
            return false;
        if (!unique || v < 0)
            continue;
        // Repeated -1 was skipped above: with count 3 and unique set, {0, -1, -1} fits and {0, 0}
        // does not.
        if (seen[static_cast<size_t>(v)])
            return false;
        seen[static_cast<size_t>(v)] = true;
    }
    return true;
}
