/*
 * Implements the ordering question from drawing a shown pool to grading an answer. Spawning draws
 * a placement, keeps it in an alterant and applies that to the question, which swaps the authored
 * items for placed copies and derives the right answer from where they landed. Grading then
 * compares a state's answer with the right answer held in the question's own state, either
 * all-or-nothing or by how well the order agrees. Both loaders read in exactly the order their
 * savers write.
 */
#include "mod/oxelBase/SequenceQuestion.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "mod/oxelBase/ListKindSupport.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/crypt/SecureRandom.h"

OX_REGISTER_CLASS(ToxaltSpawnSequenceQuestion);
OX_REGISTER_CLASS(TSequenceQuestion);
OX_REGISTER_CLASS(TSequenceQuestionState);

namespace {

// Written ahead of each class's own data; a loader refuses a higher number than its constant. The
// two numbers belong to separate streams and can move independently.
constexpr uint16_t kSequenceQuestionFormat = 1;
constexpr uint16_t kSequenceSpawnFormat = 1;

// Pairs i < j of a with a[i] < a[j], counted while merge-sorting a (n log n, so a long answer
// cannot stall the evaluation).
int64_t CountAscendingPairs(std::vector<int32_t>& a, std::vector<int32_t>& buffer, size_t from,
                            size_t to)
{
    // Ends the recursion: an empty or single-element range has no pairs.
    if (to - from < 2)
        return 0;
    const size_t mid = from + (to - from) / 2;
    int64_t count =
        CountAscendingPairs(a, buffer, from, mid) + CountAscendingPairs(a, buffer, mid, to);
    size_t i = from;
    size_t j = mid;
    size_t k = from;
    while (i < mid || j < to) {
        // Testing j == to first keeps a[j] from being read past the range. The comparison is
        // strict, so of two equal values the right one is taken first and the pair is not counted.
        if (j == to || (i < mid && a[i] < a[j])) {
            buffer[k++] = a[i++];
        } else {
            // Every left element taken so far is below a[j]; the rest are not.
            count += static_cast<int64_t>(i - from);
            buffer[k++] = a[j++];
        }
    }
    // The caller's merge relies on both halves being sorted in a itself, so the merged run is
    // copied back.
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(from),
              buffer.begin() + static_cast<std::ptrdiff_t>(to),
              a.begin() + static_cast<std::ptrdiff_t>(from));
    return count;
}

}  // namespace

// ---- ToxaltSpawnSequenceQuestion

void ToxaltSpawnSequenceQuestion::SetPlacement(TIntegerArray placement)
{
    // Nothing is checked here; ApplyPlacement tests the placement against the question's real item
    // counts.
    placement_ = std::move(placement);
    Changed();
}

std::unique_ptr<TQuestion>
ToxaltSpawnSequenceQuestion::Apply(std::unique_ptr<TQuestion> question) const
{
    // The question is changed in place and the same object is handed back. Only the stored
    // placement is used, with no random draw, so applying it again to an equal question gives the
    // same pool.
    AsListKind<TSequenceQuestion>(*question, "oxaltSpawnSequenceQuestion", "an ordering question")
        .ApplyPlacement(placement_);
    return question;
}

void ToxaltSpawnSequenceQuestion::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(kSequenceSpawnFormat);
    WriteIntegerArray(writer, placement_, "Placement");
}

void ToxaltSpawnSequenceQuestion::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kSequenceSpawnFormat);
    TIntegerArray placement;
    ReadIntegerArray(reader, placement);
    // Sorting a copy brings duplicates side by side while placement keeps its shown order: {2, -1,
    // 2} sorts to {-1, 2, 2} and is refused. Whether an index exists cannot be tested here, since
    // the item counts belong to the question.
    TIntegerArray sorted = placement;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw EReadError("oxaltSpawnSequenceQuestion.LoadDataInternal: Invalid input.");
    placement_.swap(placement);
}

// ---- TSequenceQuestion

TSequenceQuestion::TSequenceQuestion()
{
    sequence_.AddObserver(*this);
    trash_.AddObserver(*this);
    GetQuestion().SetText("Установить верную последовательность.");
}

TSequenceQuestion::~TSequenceQuestion()
{
    // The body runs before the members are destroyed, so both packages still exist when the
    // observer is taken off.
    sequence_.RemoveObserver(*this);
    trash_.RemoveObserver(*this);
}

void TSequenceQuestion::SetSequenceItemsUsed(int32_t value)
{
    // An unchanged value returns before the range check and sends no notification.
    if (value == sequenceItemsUsed_)
        return;
    CheckItemsUsed("SequenceQuestion", "SetSequenceItemsUsed", value);
    sequenceItemsUsed_ = value;
    Changed();
}

void TSequenceQuestion::SetTrashItemsUsed(int32_t value)
{
    if (value == trashItemsUsed_)
        return;
    CheckItemsUsed("SequenceQuestion", "SetTrashItemsUsed", value);
    trashItemsUsed_ = value;
    Changed();
}

const TSequenceQuestionState& TSequenceQuestion::GetSequenceState() const
{
    // The state was made from GetStateClass, or read from a bag checked against it.
    return static_cast<const TSequenceQuestionState&>(GetState());
}

TSequenceQuestionState& TSequenceQuestion::GetSequenceState()
{
    return static_cast<TSequenceQuestionState&>(GetState());
}

// Works in two phases: the whole placement is checked and the items cloned first, and only then is
// the question changed. With items A, B, C, distractor X and placement {2, -1, 0}, the pool
// becomes C, X, A; shownAt is {2, -1, 0}, so the right answer is {2, 0}: A at position 2, then C
// at 0.
void TSequenceQuestion::ApplyPlacement(const TIntegerArray& placement)
{
    const int32_t s = sequence_.GetCount();
    const int32_t t = trash_.GetCount();
    std::vector<bool> seenItem(static_cast<size_t>(s), false);
    std::vector<bool> seenTrash(static_cast<size_t>(t), false);
    // Where each shown sequence item ended up; the right order is the authored one.
    std::vector<int32_t> shownAt(static_cast<size_t>(s), -1);
    std::vector<std::unique_ptr<TContentItem>> shown;
    for (size_t pos = 0; pos < placement.size(); ++pos) {
        const int32_t v = placement[pos];
        const bool isItem = v >= 0;
        // The complement gives distractors their own negative range, -1 for distractor 0 and -2
        // for distractor 1, so distractor 0 cannot be confused with item 0. The index is never
        // negative, so the test below needs only an upper bound, which must come before seen is
        // read.
        const int32_t index = isItem ? v : ~v;
        std::vector<bool>& seen = isItem ? seenItem : seenTrash;
        if (index >= (isItem ? s : t) || seen[static_cast<size_t>(index)])
            throw EAssertionFailed(Format(
                "oxaltSpawnSequenceQuestion.Apply: Bad placement %d (items %d, distractors %d).", v,
                s, t));
        seen[static_cast<size_t>(index)] = true;
        if (isItem)
            shownAt[static_cast<size_t>(index)] = static_cast<int32_t>(pos);
        shown.push_back((isItem ? sequence_ : trash_).GetItems(index).Clone());
    }
    // Walking shownAt in authored order yields the right order. Items that were not drawn still
    // hold -1 and are skipped, so the answer has one position per shown item and none for
    // distractors.
    TIntegerArray right;
    for (const int32_t pos : shownAt)
        if (pos >= 0)
            right.push_back(pos);

    // Every throw for a bad placement lies above this point. The clones no longer depend on the
    // packages, so sequence_ can be emptied and refilled with the mixed pool.
    TModifyBlock block(*this);
    sequence_.Clear();
    for (std::unique_ptr<TContentItem>& item : shown)
        sequence_.Add(std::move(item));
    trash_.Clear();
    GetSequenceState().SetAnswer(std::move(right));
}

TIntegerArray TSequenceQuestion::DrawPlacement(int32_t sequenceCount, int32_t sequenceUsed,
                                               int32_t trashCount, int32_t trashUsed,
                                               const TRandomFunc& random)
{
    // The clamp keeps a negative count from turning into a huge size.
    TIntegerArray pool(static_cast<size_t>(std::max(sequenceCount, 0)));
    std::iota(pool.begin(), pool.end(), 0);
    // Zero keeps all items and a larger number than exists is capped. The surplus is removed at
    // random positions: with 4 items and 2 used, two draws leave two of 0..3.
    const int32_t a = sequenceUsed > 0 ? std::min(sequenceUsed, sequenceCount) : sequenceCount;
    for (int32_t i = a; i < sequenceCount; ++i)
        pool.erase(pool.begin() + DrawListIndex(random, pool.size()));
    const size_t kept = pool.size();
    for (int32_t d = 0; d < trashCount; ++d)
        pool.push_back(~d);
    const int32_t b = trashUsed > 0 ? std::min(trashUsed, trashCount) : trashCount;
    // Offsetting by kept confines the removals to the distractors appended behind the kept items.
    for (int32_t i = b; i < trashCount; ++i)
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(kept) +
                   DrawListIndex(random, pool.size() - kept));
    // Until here the items stand in authored order with the distractors last, which would give the
    // answer away.
    ShuffleList(pool, random);
    return pool;
}

double TSequenceQuestion::KendallTau(const TIntegerArray& a)
{
    const auto n = static_cast<int64_t>(a.size());
    if (n < 2)
        return 0.0;
    // Counting sorts its input, so it works on a copy.
    std::vector<int32_t> work = a;
    std::vector<int32_t> buffer(a.size());
    const int64_t c = CountAscendingPairs(work, buffer, 0, work.size());
    const int64_t pairs = n * (n - 1) / 2;
    // Pairs that do not ascend number pairs - c, so the difference is 2c - pairs. For {0, 2, 1}, c
    // is 2 of 3 pairs, giving (4 - 3) / 3 = 1/3.
    return static_cast<double>(2 * c - pairs) / static_cast<double>(pairs);
}

float TSequenceQuestion::EvaluateLax(const TIntegerArray& right, const TIntegerArray& user)
{
    if (right.size() != user.size())
        throw EAssertionFailed(Format("SequenceQuestion.EvaluateLax: Length mismatch: %d <> %d.",
                                      static_cast<int>(right.size()),
                                      static_cast<int>(user.size())));
    // The right order by shown index, to find each placed item's right position.
    std::vector<std::pair<int32_t, int32_t>> byShown;
    for (size_t i = 0; i < right.size(); ++i)
        byShown.emplace_back(right[i], static_cast<int32_t>(i));
    std::sort(byShown.begin(), byShown.end());
    TIntegerArray r;
    int64_t w = 0;
    for (const int32_t u : user) {
        if (u == -1)
            continue;
        // The -1 sorts before every real position, so the search lands on the first entry for u if
        // there is one.
        const auto it = std::lower_bound(byShown.begin(), byShown.end(),
                                         std::make_pair(u, static_cast<int32_t>(-1)));
        if (it != byShown.end() && it->first == u)
            r.push_back(it->second);
        else
            ++w;  // a distractor
    }
    const auto n = static_cast<int64_t>(right.size());
    const auto m = static_cast<int64_t>(r.size());
    if (n == 0)
        return 1.0f;
    // A single position has no order to correlate: the score is 1 for the right item, 0 for a
    // distractor or an empty position.
    if (n == 1)
        return static_cast<float>(m);
    if (m <= 1 || w >= m)
        return 0.0f;
    const double t = KendallTau(r);
    // Must precede the squaring, which would turn a negative correlation into a positive score.
    if (t <= 0.0)
        return 0.0f;
    // Empty positions lower m, while each distractor also adds to w. With right {2, 0, 3, 1} and
    // user {2, 3, 0, -1}, r is {0, 2, 1}, so t = 1/3, x = 3 · 1/3 / 4 = 0.25 and the score is
    // 0.0625. A distractor in the last position would make x 1/6.
    const double x = static_cast<double>(m - w) * t / static_cast<double>(n);
    return static_cast<float>(std::min(x * x, 1.0));
}

const TMetaClass& TSequenceQuestion::GetStateClass() const
{
    return TSequenceQuestionState::StaticClass();
}

std::unique_ptr<TQuestion> TSequenceQuestion::Spawn(std::unique_ptr<TQuestion> question,
                                                    ToxAlterantList& alterants)
{
    auto alterant = std::make_unique<ToxaltSpawnSequenceQuestion>();
    // The counts and limits come from this object, while the placement is applied to the question
    // passed in. The alterant joins the list first, so the draw is kept there.
    alterant->SetPlacement(DrawPlacement(sequence_.GetCount(), sequenceItemsUsed_,
                                         trash_.GetCount(), trashItemsUsed_,
                                         [](int32_t n) { return SecureRandomInt(n); }));
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

bool TSequenceQuestion::IsStateCompatible(const TQuestionState& state) const
{
    const auto* sequence = dynamic_cast<const TSequenceQuestionState*>(&state);
    // In a spawned question sequence_ holds the whole shown pool, so its count bounds the indices
    // of distractors as well.
    return sequence && sequence->GetAnswer().size() == GetSequenceState().GetAnswer().size() &&
           MappingFits(sequence->GetAnswer(), sequence_.GetCount(), true);
}

float TSequenceQuestion::Evaluate(const TQuestionState& state) const
{
    // Comes before the static_cast, which does not verify the type itself.
    CheckState(state);
    const TIntegerArray& user = static_cast<const TSequenceQuestionState&>(state).GetAnswer();
    const TIntegerArray& right = GetSequenceState().GetAnswer();
    switch (GetEvaluationRule()) {
    case TEvaluationRule::Dichotomic:
        return ToxQuestionHelper::EvaluateMappingDichotomic(right, user);
    case TEvaluationRule::Lax:
        return EvaluateLax(right, user);
    }
    throw EAssertionFailed("SequenceQuestion.Evaluate: Unknown evaluation rule.");
}

void TSequenceQuestion::Clear()
{
    TModifyBlock block(*this);
    TPaperQuestion::Clear();
    GetSequenceState().Blank();
    SetSequenceItemsUsed(0);
    SetTrashItemsUsed(0);
}

void TSequenceQuestion::ClearSourceData()
{
    TPaperQuestion::ClearSourceData();
    sequence_.ClearSourceData();
    trash_.ClearSourceData();
}

int32_t TSequenceQuestion::ReplaceTextInternal(std::string_view oldText, std::string_view newText)
{
    const std::string from(oldText);
    const std::string to(newText);
    return TPaperQuestion::ReplaceTextInternal(oldText, newText) + sequence_.ReplaceText(from, to) +
           trash_.ReplaceText(from, to);
}

void TSequenceQuestion::SaveDataInternal(TBagWriter& writer) const
{
    TPaperQuestion::SaveDataInternal(writer);
    writer.WriteFormat(kSequenceQuestionFormat);
    writer.WriteStorable(sequence_, "Sequence");
    writer.WriteInteger(sequenceItemsUsed_, "SequenceItemsUsed");
    writer.WriteStorable(trash_, "Trash");
    writer.WriteInteger(trashItemsUsed_, "TrashItemsUsed");
}

void TSequenceQuestion::LoadDataInternal(TBagReader& reader)
{
    TPaperQuestion::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kSequenceQuestionFormat);
    // Both packages and limits are read into locals and checked first, so a refusal leaves this
    // class's own fields as they were. The fields are then set directly, with one Changed at the
    // end.
    TContentPackage sequence;
    reader.ReadStorable(sequence);
    const int32_t sequenceUsed = reader.ReadInteger();
    CheckItemsUsed("SequenceQuestion", "SetSequenceItemsUsed", sequenceUsed);
    TContentPackage trash;
    reader.ReadStorable(trash);
    const int32_t trashUsed = reader.ReadInteger();
    CheckItemsUsed("SequenceQuestion", "SetTrashItemsUsed", trashUsed);
    sequence_.Assign(sequence);
    trash_.Assign(trash);
    sequenceItemsUsed_ = sequenceUsed;
    trashItemsUsed_ = trashUsed;
    Changed();
}
