/*
 * Implements the multiple-choice question, its options and its answer state, which is an ascending
 * list of option indices without duplicates. The question's own state holds the right answers, and
 * evaluating compares it with the state handed in. Since answers refer to options by position,
 * deleting, moving and shuffling options also renumber the right answers, inside one modify block.
 * Each option owns a paper, observes it and passes its changes on to the question. Spawning can
 * record a single-choice hint as an alterant.
 */
#include "mod/oxelBase/TestQuestion.h"

#include <algorithm>

#include "mod/oxelBase/TestModifiers.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/ListUtils.h"

OX_REGISTER_CLASS(TTestQuestion);
OX_REGISTER_CLASS(TTestQuestionState);

const char kNoCorrectAnswerText[] = "Среди предложенных вариантов нет верного.";

namespace {

constexpr uint16_t kTestQuestionFormat = 1;
constexpr uint16_t kTestQuestionStateFormat = 1;
// 2: the text element after the flags is gone.
constexpr uint16_t kTestAnswerFormat = 2;

[[noreturn]] void RaiseInvalidStateInput()
{
    throw EReadError("TestQuestionState.LoadDataInternal: Invalid input.");
}

// The sort has to come first, as std::unique drops equal neighbours and nothing else: 3, 1, 3
// becomes 1, 3, 3 and then 1, 3.
void SortUnique(TIntegerArray& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

// Returns the same object under its own type. The caller's name is used in the error message
// alone.
TTestQuestion& AsTestQuestion(TQuestion& question, const char* caller)
{
    auto* test = dynamic_cast<TTestQuestion*>(&question);
    if (!test)
        throw EAssertionFailed(Format("%s: The question is not a multiple-choice question (%s).",
                                      caller, question.ClassName().c_str()));
    return *test;
}

// ---- TTestQuestionState

int32_t TTestQuestionState::GetAnswers(int position) const
{
    // The position counts through the chosen indices and is not itself an option index: with
    // options 1 and 4 chosen, position 1 yields 4.
    if (position < 0 || position >= GetAnswerCount())
        throw Exception(Format("TestQuestionState: Bad answer index %d (count=%d).", position,
                               GetAnswerCount()));
    return answers_[static_cast<size_t>(position)];
}

bool TTestQuestionState::AnswerPresent(int32_t index) const
{
    // The binary search depends on the ascending order that each change of the list preserves.
    return std::binary_search(answers_.begin(), answers_.end(), index);
}

void TTestQuestionState::AddAnswer(int32_t index)
{
    // One search answers both questions: whether the index is already there, and where it must go
    // to keep the order. A repeated index causes no notification.
    const auto it = std::lower_bound(answers_.begin(), answers_.end(), index);
    if (it != answers_.end() && *it == index)
        return;
    answers_.insert(it, index);
    Changed();
}

void TTestQuestionState::AddAnswers(const TIntegerArray& list)
{
    // Merging into a copy leaves the sorting, the removal of duplicates and the single
    // notification to SetAnswers.
    TIntegerArray merged = answers_;
    merged.insert(merged.end(), list.begin(), list.end());
    SetAnswers(std::move(merged));
}

void TTestQuestionState::RemoveAnswer(int32_t index)
{
    const auto it = std::lower_bound(answers_.begin(), answers_.end(), index);
    if (it == answers_.end() || *it != index)
        return;
    answers_.erase(it);
    Changed();
}

void TTestQuestionState::ClearAnswers()
{
    answers_.clear();
    Changed();
}

// The list may come in any order and with repeats. It is normalised before the comparison, so 2,
// 0, 2 over a stored 0, 2 counts as no change. Indices are not compared with the number of options
// here, as the state does not know its question; IsStateCompatible does that.
void TTestQuestionState::SetAnswers(TIntegerArray list)
{
    SortUnique(list);
    if (list == answers_)
        return;
    answers_.swap(list);
    Changed();
}

void TTestQuestionState::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionState::SaveDataInternal(writer);
    writer.WriteFormat(kTestQuestionStateFormat);
    writer.WriteInteger(GetAnswerCount(), "AnswerCount");
    for (size_t i = 0; i < answers_.size(); ++i)
        writer.WriteInteger(answers_[i], Format("Answers[%zu]", i));
}

void TTestQuestionState::LoadDataInternal(TBagReader& reader)
{
    TQuestionState::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kTestQuestionStateFormat);
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        RaiseInvalidStateInput();
    // Every element is read before anything is kept, so the count cannot reserve memory that
    // the data does not back.
    TIntegerArray read;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t index = reader.ReadInteger();
        // Each index must exceed the one before, which enforces the order the searches rely on: 0,
        // 2, 2 is refused at the third element.
        if (!read.empty() && index <= read.back())
            RaiseInvalidStateInput();
        read.push_back(index);
    }
    answers_.swap(read);
}

// ---- TTestAnswer

TTestAnswer::TTestAnswer(TTestQuestion& question) : question_(question)
{
    Link(std::make_unique<TPaper>());
}

// Builds an option from parts already read, without notifying the question. The paper must not be
// null, because Link uses it at once.
TTestAnswer::TTestAnswer(TTestQuestion& question, std::unique_ptr<TPaper> paper, uint16_t flags)
    : question_(question), flags_(flags)
{
    Link(std::move(paper));
}

TTestAnswer::~TTestAnswer()
{
    // The paper is still alive here, since members are destroyed after the destructor's body.
    paper_->RemoveObserver(*this);
}

// The old paper has to lose its observer before the assignment destroys it.
void TTestAnswer::Link(std::unique_ptr<TPaper> paper)
{
    if (paper_)
        paper_->RemoveObserver(*this);
    paper_ = std::move(paper);
    paper_->AddObserver(*this);
}

void TTestAnswer::OnNotify(TObject& /*root*/)
{
    question_.AnswerChanged();
}

void TTestAnswer::SetFlags(uint16_t value)
{
    if (value == flags_)
        return;
    flags_ = value;
    question_.AnswerChanged();
}

// The position is searched for, not stored, so options need no update when others move. An option
// that is not in the question's list gets -1.
int TTestAnswer::GetIndex() const
{
    return question_.IndexOfAnswer(this);
}

void TTestAnswer::SetIndex(int newIndex)
{
    question_.MoveAnswer(GetIndex(), newIndex);
}

void TTestAnswer::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kTestAnswerFormat);
    writer.WriteStorable(*paper_, "Paper");
    writer.WriteWord(flags_, "Flags");
}

// Reads the parts without touching any option, so that LoadData and the loading of a whole
// question share one reader and accept the same formats.
std::unique_ptr<TPaper> TTestAnswer::ReadParts(TBagReader& reader, uint16_t& flags)
{
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kTestAnswerFormat);
    auto paper = std::make_unique<TPaper>();
    reader.ReadStorable(*paper);
    flags = reader.ReadWord();
    if (format == 1)
        reader.ReadString();  // a text kept by the first format, no longer used
    return paper;
}

// The paper and flags replace the old ones after both have been read, so a failed read leaves the
// option as it was.
void TTestAnswer::LoadData(TBagReader& reader)
{
    uint16_t flags = 0;
    std::unique_ptr<TPaper> paper = ReadParts(reader, flags);
    Link(std::move(paper));
    flags_ = flags;
    question_.AnswerChanged();
}

// ---- TTestQuestion

TTestQuestion::TTestQuestion() = default;

TTestQuestion::~TTestQuestion() = default;

void TTestQuestion::CheckAnswerIndex(int index) const
{
    if (index < 0 || index >= GetAnswerCount())
        throw Exception(Format("Bad answer index %d (count=%d).", index, GetAnswerCount()));
}

TTestAnswer& TTestQuestion::GetAnswers(int index) const
{
    CheckAnswerIndex(index);
    return *answers_[static_cast<size_t>(index)];
}

// Appending leaves the indices of the right answers valid. The returned reference survives later
// additions, because the vector holds pointers.
TTestAnswer& TTestQuestion::AddAnswer()
{
    auto answer = std::make_unique<TTestAnswer>(*this);
    TTestAnswer& added = *answer;
    answers_.push_back(std::move(answer));
    Changed();
    return added;
}

void TTestQuestion::DeleteAnswer(int index)
{
    CheckAnswerIndex(index);
    TModifyBlock block(*this);
    // The deleted option drops out of the right answers and those behind it step down by one:
    // deleting 3 turns 1, 3, 4 into 1, 3.
    TIntegerArray right;
    for (const int32_t i : GetTestState().GetAnswerList())
        if (i != index)
            right.push_back(i > index ? i - 1 : i);
    GetTestState().SetAnswers(std::move(right));
    answers_.erase(answers_.begin() + index);
    Changed();
}

void TTestQuestion::MoveAnswer(int curIndex, int newIndex)
{
    CheckAnswerIndex(curIndex);
    CheckAnswerIndex(newIndex);
    if (curIndex == newIndex)
        return;
    TModifyBlock block(*this);
    std::unique_ptr<TTestAnswer> moved = std::move(answers_[static_cast<size_t>(curIndex)]);
    answers_.erase(answers_.begin() + curIndex);
    answers_.insert(answers_.begin() + newIndex, std::move(moved));
    const int32_t b = curIndex;
    const int32_t a = newIndex;
    TIntegerArray right;
    // The options between the two places shift by one towards the gap. Moving 3 to 1 maps 3 to 1,
    // 1 to 2 and 2 to 3, so right answers 2, 3 come out as 3, 1, and SetAnswers sorts them.
    for (const int32_t i : GetTestState().GetAnswerList()) {
        if (i == b)
            right.push_back(a);
        else if (a < b && i >= a && i < b)
            right.push_back(i + 1);
        else if (a > b && i > b && i <= a)
            right.push_back(i - 1);
        else
            right.push_back(i);
    }
    GetTestState().SetAnswers(std::move(right));
    Changed();
}

int TTestQuestion::IndexOfAnswer(const TTestAnswer* answer) const
{
    for (size_t i = 0; i < answers_.size(); ++i)
        if (answers_[i].get() == answer)
            return static_cast<int>(i);
    return -1;
}

// Bits outside the mask are ignored in the options, so a value with such a bit matches nothing.
// With both tafFixed and tafNegative in the mask and tafFixed as the value, options that also
// carry tafNegative are not counted.
int TTestQuestion::CountAnswersWithFlags(uint16_t mask, uint16_t value) const
{
    return static_cast<int>(std::count_if(answers_.begin(), answers_.end(), [&](const auto& a) {
        return (a->GetFlags() & mask) == value;
    }));
}

int TTestQuestion::IndexOfAnswerWithFlags(uint16_t mask, uint16_t value) const
{
    for (size_t i = 0; i < answers_.size(); ++i)
        if ((answers_[i]->GetFlags() & mask) == value)
            return static_cast<int>(i);
    return -1;
}

void TTestQuestion::SetSingleChoice(bool value)
{
    if (value == singleChoice_)
        return;
    singleChoice_ = value;
    Changed();
}

const TTestQuestionState& TTestQuestion::GetTestState() const
{
    // The state was made from GetStateClass, or read from a bag checked against it.
    return static_cast<const TTestQuestionState&>(GetState());
}

TTestQuestionState& TTestQuestion::GetTestState()
{
    return static_cast<TTestQuestionState&>(GetState());
}

// The fixed flag keeps the option in its place when the others are shuffled. It is not marked as
// right here.
void TTestQuestion::AddNoCorrectAnswer()
{
    TModifyBlock block(*this);
    TTestAnswer& answer = AddAnswer();
    answer.SetFlags(tafFixed | tafNegative);
    answer.GetPaper().SetText(kNoCorrectAnswerText);
}

// Each entry of p says which non-fixed option goes to the next non-fixed place. For A B C D with C
// fixed, the movable indices are 0, 1, 3; p = 2, 0, 1 gives the order 3, 0, 2, 1, that is D A C B.
void TTestQuestion::ShuffleAnswers(const TIntegerArray& p)
{
    TIntegerArray movable;  // indices of the non-fixed options, ascending
    for (size_t i = 0; i < answers_.size(); ++i)
        if (!answers_[i]->IsFixed())
            movable.push_back(static_cast<int32_t>(i));
    const auto n = static_cast<int32_t>(movable.size());
    if (static_cast<int32_t>(p.size()) != n)
        throw EAssertionFailed(
            Format("TestQuestion.ShuffleAnswers: A permutation of %d for %d movable options.",
                   static_cast<int>(p.size()), n));
    // The right length, the range and the absence of repeats together prove a permutation. All of
    // it is tested before the question changes, and before the early return for a single movable
    // option.
    std::vector<bool> seen(movable.size(), false);
    for (const int32_t k : p) {
        if (k < 0 || k >= n || seen[static_cast<size_t>(k)])
            throw EAssertionFailed("TestQuestion.ShuffleAnswers: Not a permutation.");
        seen[static_cast<size_t>(k)] = true;
    }
    if (n <= 1)
        return;

    TIntegerArray order(answers_.size());
    size_t k = 0;
    for (size_t i = 0; i < answers_.size(); ++i)
        order[i] =
            answers_[i]->IsFixed() ? static_cast<int32_t>(i) : movable[static_cast<size_t>(p[k++])];

    TModifyBlock block(*this);
    const TTestQuestionState& state = GetTestState();
    // Place i will hold the old option order[i], so it is right if that old index was. This must
    // be worked out before SetAnswers replaces the old numbering.
    TIntegerArray right;
    for (size_t i = 0; i < order.size(); ++i)
        if (state.AnswerPresent(order[i]))
            right.push_back(static_cast<int32_t>(i));
    ApplyPermutation(answers_, order);
    GetTestState().SetAnswers(std::move(right));
    Changed();
}

const TMetaClass& TTestQuestion::GetStateClass() const
{
    return TTestQuestionState::StaticClass();
}

// The hint is given when exactly one option is right and the flag is not already set. It goes
// through an alterant, so that the list records it, and ToxmodNoSingleChoiceHint can turn it off
// again.
std::unique_ptr<TQuestion> TTestQuestion::Spawn(std::unique_ptr<TQuestion> question,
                                                ToxAlterantList& alterants)
{
    if (GetTestState().GetAnswerCount() != 1 || singleChoice_)
        return question;
    auto alterant = std::make_unique<ToxaltSingleChoice>();
    alterant->SetSingleChoice(true);
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

// A state with nothing chosen is compatible, and so is one that differs from the right answer in
// length.
bool TTestQuestion::IsStateCompatible(const TQuestionState& state) const
{
    const auto* test = dynamic_cast<const TTestQuestionState*>(&state);
    if (!test)
        return false;
    for (const int32_t index : test->GetAnswerList())
        if (index < 0 || index >= GetAnswerCount())
            return false;
    return true;
}

// Both lists are sorted and free of duplicates, so comparing them element by element compares them
// as sets.
float TTestQuestion::EvaluateDichotomic(const TIntegerArray& right, const TIntegerArray& user)
{
    return right == user ? 1.0f : 0.0f;
}

// One wrong choice gives zero, otherwise the score is the share of right options found. With 0, 2,
// 3 right, choosing 0, 3 gives 2/3, while 0, 1 gives 0.
float TTestQuestion::EvaluateLax(const TIntegerArray& right, const TIntegerArray& user)
{
    if (user.size() > right.size())
        return 0.0f;
    // Both lists ascend, so one walk finds every chosen index among the right ones.
    size_t r = 0;
    for (const int32_t chosen : user) {
        while (r < right.size() && right[r] < chosen)
            ++r;
        if (r == right.size() || right[r] != chosen)
            return 0.0f;
        ++r;
    }
    // Two empty lists also end here with a full score, which keeps the division below from meeting
    // a zero.
    if (user.size() == right.size())
        return 1.0f;
    return static_cast<float>(user.size()) / static_cast<float>(right.size());
}

float TTestQuestion::Evaluate(const TQuestionState& state) const
{
    // Has to precede the cast, which does no checking of its own.
    CheckState(state);
    const TIntegerArray& user = static_cast<const TTestQuestionState&>(state).GetAnswerList();
    const TIntegerArray& right = GetTestState().GetAnswerList();
    switch (GetEvaluationRule()) {
    case TEvaluationRule::Dichotomic:
        return EvaluateDichotomic(right, user);
    case TEvaluationRule::Lax:
        return EvaluateLax(right, user);
    }
    throw EAssertionFailed("TestQuestion.Evaluate: Unknown evaluation rule.");
}

// The options stay in the list, but lose their flags and their marks as right answers.
void TTestQuestion::Clear()
{
    TModifyBlock block(*this);
    TPaperQuestion::Clear();
    GetTestState().ClearAnswers();
    for (const auto& answer : answers_)
        answer->SetFlags(0);
}

void TTestQuestion::ClearSourceData()
{
    TPaperQuestion::ClearSourceData();
    for (const auto& answer : answers_)
        answer->GetPaper().ClearSourceData();
}

// The total covers the base class's replacements and those in each option's paper.
int32_t TTestQuestion::ReplaceTextInternal(std::string_view oldText, std::string_view newText)
{
    int32_t count = TPaperQuestion::ReplaceTextInternal(oldText, newText);
    const std::string from(oldText);
    const std::string to(newText);
    for (const auto& answer : answers_)
        count += answer->GetPaper().ReplaceText(from, to);
    return count;
}

void TTestQuestion::SaveDataInternal(TBagWriter& writer) const
{
    TPaperQuestion::SaveDataInternal(writer);
    writer.WriteFormat(kTestQuestionFormat);
    writer.WriteBoolean(singleChoice_, "SingleChoice");
    writer.WriteInteger(GetAnswerCount(), "AnswerCount");
    for (size_t i = 0; i < answers_.size(); ++i)
        writer.WriteStorable(*answers_[i], Format("Answers[%zu]", i));
}

void TTestQuestion::LoadDataInternal(TBagReader& reader)
{
    TPaperQuestion::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kTestQuestionFormat);
    const bool singleChoice = reader.ReadBoolean();
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(Format("TestQuestion: Invalid answer count: %d.", count));
    // Each option is a whole nested bag, so a false count fails as soon as the data ends.
    std::vector<std::unique_ptr<TTestAnswer>> loaded;
    for (int32_t i = 0; i < count; ++i) {
        // The parts are read directly rather than through the option's LoadData, which would
        // notify the question for each option while the old list is still in place.
        std::unique_ptr<TBagReader> nested = reader.ReadObject();
        uint16_t flags = 0;
        std::unique_ptr<TPaper> paper = TTestAnswer::ReadParts(*nested, flags);
        nested->Commit();
        // Not through make_unique: the constructor is private.
        loaded.push_back(
            std::unique_ptr<TTestAnswer>(new TTestAnswer(*this, std::move(paper), flags)));
    }
    // The former options are freed on return, which ends any reference obtained from GetAnswers.
    answers_.swap(loaded);
    singleChoice_ = singleChoice;
    Changed();
}
