/*
 * Builds, stores and reloads the results shown to a respondent. Generate copies the policy, fills
 * in the totals it allows, gathers question and section results from the outcome's slots with
 * their full values, and only then blanks or clears what the policy hides. The section sums need
 * the real weights and parts, so the hiding has to stay last. Each class saves a format number and
 * then its fields in a fixed order, which its loader repeats. The loaders read into temporaries
 * and move the values over once all reads and checks have passed.
 */
#include "mod/oxelBase/StudentResults.h"

#include <algorithm>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SessionOutcome.h"
#include "mod/oxelBase/TestProfiles.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(ToxStudentSessionResult);
OX_REGISTER_CLASS(ToxStudentQuestionResult);
OX_REGISTER_CLASS(ToxStudentSectionResult);

namespace {

// Shared by all three result classes, whose loaders accept exactly this value; raising it makes
// them refuse bags saved with 1.
constexpr uint16_t kResultFormat = 1;

// Null stays null, which is how an unanswered slot ends up without a UserAnswer.
std::unique_ptr<TQuestionState> CopyOf(const TQuestionState* state)
{
    return state ? state->Clone() : nullptr;
}

// Refuses a negative count, which the reading loops would otherwise take for an empty list. There
// is no upper limit here; what only names the list in the message.
int32_t ReadResultCount(TBagReader& reader, const char* what)
{
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw Exception(Format("StudentSessionResult: Bad %s count %d.", what, count));
    return count;
}

}  // namespace

// ---- ToxStudentQuestionResult

void ToxStudentQuestionResult::SaveData(TBagWriter& writer) const
{
    // EmptyAnswer is written without a presence flag, so it must exist. The user's and the right
    // answer may be missing, and each follows a Boolean that tells the loader whether to expect a
    // state.
    OX_ASSERT(EmptyAnswer != nullptr);
    writer.WriteFormat(kResultFormat);
    writer.WriteInteger(Weight, "Weight");
    writer.WriteSingle(PartRight, "PartRight");
    writer.WriteInteger(SectionIndex, "SectionIndex");
    writer.WriteStorable(*EmptyAnswer, "EmptyAnswer");
    writer.WriteBoolean(UserAnswer != nullptr, "UserAnswerPresent");
    if (UserAnswer)
        writer.WriteStorable(*UserAnswer, "UserAnswer");
    writer.WriteBoolean(RightAnswer != nullptr, "RightAnswerPresent");
    if (RightAnswer)
        writer.WriteStorable(*RightAnswer, "RightAnswer");
}

void ToxStudentQuestionResult::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() == kResultFormat);
    const int32_t weight = reader.ReadInteger();
    const float partRight = reader.ReadSingle();
    const int32_t sectionIndex = reader.ReadInteger();
    // The states are created from the bag, since their concrete class depends on the kind of
    // question.
    std::unique_ptr<TQuestionState> empty = TQuestionState::CreateFromBag(reader);
    std::unique_ptr<TQuestionState> user;
    if (reader.ReadBoolean())
        user = TQuestionState::CreateFromBag(reader);
    std::unique_ptr<TQuestionState> right;
    if (reader.ReadBoolean())
        right = TQuestionState::CreateFromBag(reader);
    // Every read has succeeded by now, and what remains are plain copies and pointer moves, so the
    // object can't end up half loaded.
    Weight = weight;
    PartRight = partRight;
    SectionIndex = sectionIndex;
    EmptyAnswer = std::move(empty);
    UserAnswer = std::move(user);
    RightAnswer = std::move(right);
}

// ---- ToxStudentSectionResult

void ToxStudentSectionResult::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kResultFormat);
    writer.WriteString(Name, "Name");
    writer.WriteSingle(PartRight, "PartRight");
    writer.WriteInteger(QuestionCount, "QuestionCount");
    writer.WriteDouble(WeightRight, "WeightRight");
    writer.WriteInteger(WeightTotal, "WeightTotal");
}

void ToxStudentSectionResult::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() == kResultFormat);
    // A scratch object takes the fields, so a read that fails midway leaves this one as it was.
    ToxStudentSectionResult r;
    r.Name = reader.ReadString();
    r.PartRight = reader.ReadSingle();
    r.QuestionCount = reader.ReadInteger();
    r.WeightRight = reader.ReadDouble();
    r.WeightTotal = reader.ReadInteger();
    Name = std::move(r.Name);
    PartRight = r.PartRight;
    QuestionCount = r.QuestionCount;
    WeightRight = r.WeightRight;
    WeightTotal = r.WeightTotal;
}

// ---- ToxStudentSessionResult

ToxStudentSessionResult::ToxStudentSessionResult()
    : policy_(std::make_unique<ToxStudentResultPolicy>())
{}

ToxStudentSessionResult::~ToxStudentSessionResult() = default;

const ToxStudentQuestionResult& ToxStudentSessionResult::GetQuestionResults(int index) const
{
    if (index < 0 || index >= GetQuestionResultCount())
        throw Exception(Format("StudentSessionResult: Bad question result index %d (count = %d).",
                               index, GetQuestionResultCount()));
    return *questionResults_[static_cast<size_t>(index)];
}

const ToxStudentSectionResult& ToxStudentSessionResult::GetSectionResults(int index) const
{
    if (index < 0 || index >= GetSectionResultCount())
        throw Exception(Format("StudentSessionResult: Bad section result index %d (count = %d).",
                               index, GetSectionResultCount()));
    return *sectionResults_[static_cast<size_t>(index)];
}

// Both sides must be of the same class, and self-assignment is skipped. The copy goes through the
// storable interface, so a field missing from SaveData or LoadData would not be copied either.
void ToxStudentSessionResult::Assign(const ToxStudentSessionResult& source)
{
    OX_ASSERT(source.ClassType().SameClass(ClassType()));
    if (&source != this)
        CloneStorableObject(source, *this);
}

void ToxStudentSessionResult::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kResultFormat);
    writer.WriteString(LastName, "LastName");
    writer.WriteString(FirstName, "FirstName");
    writer.WriteString(MiddleName, "MiddleName");
    writer.WriteString(GroupName, "GroupName");
    writer.WriteString(TestName, "TestName");
    writer.WriteDateTime(RegDate, "RegDate");
    writer.WriteSingle(PartRight, "PartRight");
    writer.WriteString(Mark, "Mark");
    writer.WriteInteger(QuestionCount, "QuestionCount");
    writer.WriteDouble(WeightRight, "WeightRight");
    writer.WriteInteger(WeightTotal, "WeightTotal");
    // Each list is preceded by its count, because the loader has no other way to know where the
    // list ends.
    writer.WriteInteger(GetQuestionResultCount(), "QuestionResultCount");
    for (int i = 0; i < GetQuestionResultCount(); ++i)
        writer.WriteStorable(*questionResults_[static_cast<size_t>(i)],
                             Format("QuestionResults[%d]", i));
    writer.WriteInteger(GetSectionResultCount(), "SectionResultCount");
    for (int i = 0; i < GetSectionResultCount(); ++i)
        writer.WriteStorable(*sectionResults_[static_cast<size_t>(i)],
                             Format("SectionResults[%d]", i));
    writer.WriteStorable(*policy_, "Policy");
}

void ToxStudentSessionResult::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() == kResultFormat);
    // The constructor gives r a policy of its own, which is filled below and then handed over, so
    // policy_ stays non-null after a load.
    ToxStudentSessionResult r;
    r.LastName = reader.ReadString();
    r.FirstName = reader.ReadString();
    r.MiddleName = reader.ReadString();
    r.GroupName = reader.ReadString();
    r.TestName = reader.ReadString();
    r.RegDate = reader.ReadDateTime();
    r.PartRight = reader.ReadSingle();
    r.Mark = reader.ReadString();
    r.QuestionCount = reader.ReadInteger();
    r.WeightRight = reader.ReadDouble();
    r.WeightTotal = reader.ReadInteger();
    // The lists grow as nested bags arrive; a count beyond the bag ends in a read error.
    const int32_t questionCount = ReadResultCount(reader, "question result");
    for (int32_t i = 0; i < questionCount; ++i) {
        auto q = std::make_unique<ToxStudentQuestionResult>();
        reader.ReadStorable(*q);
        r.questionResults_.push_back(std::move(q));
    }
    const int32_t sectionCount = ReadResultCount(reader, "section result");
    for (int32_t i = 0; i < sectionCount; ++i) {
        auto s = std::make_unique<ToxStudentSectionResult>();
        reader.ReadStorable(*s);
        r.sectionResults_.push_back(std::move(s));
    }
    // The indexes can be checked only now, since the question results come before the sections in
    // the bag. With 2 sections, -1, 0 and 1 pass and 2 is refused; with none, only -1 passes.
    for (const auto& q : r.questionResults_)
        if (q->SectionIndex < -1 || q->SectionIndex >= sectionCount)
            throw Exception(Format("StudentSessionResult: Bad section index %d (count = %d).",
                                   q->SectionIndex, sectionCount));
    reader.ReadStorable(*r.policy_);

    // From here on nothing is read or checked any more; the accepted values replace the old ones,
    // and references to the former question results, section results or policy become invalid.
    LastName = std::move(r.LastName);
    FirstName = std::move(r.FirstName);
    MiddleName = std::move(r.MiddleName);
    GroupName = std::move(r.GroupName);
    TestName = std::move(r.TestName);
    RegDate = r.RegDate;
    PartRight = r.PartRight;
    Mark = std::move(r.Mark);
    QuestionCount = r.QuestionCount;
    WeightRight = r.WeightRight;
    WeightTotal = r.WeightTotal;
    questionResults_ = std::move(r.questionResults_);
    sectionResults_ = std::move(r.sectionResults_);
    policy_ = std::move(r.policy_);
}

std::unique_ptr<ToxStudentSessionResult>
ToxStudentSessionResult::Generate(const ToxTest& test, const ToxTestProfile& profile,
                                  const ToxSessionOutcome& outcome)
{
    auto result = std::make_unique<ToxStudentSessionResult>();
    const ToxStudentResultPolicy& policy = profile.GetResultPolicy();
    // The policy is copied before the first return, so even an empty result tells the client what
    // was withheld. With ResultsAvailable off, all other fields keep their defaults.
    result->policy_->Assign(policy);
    if (!policy.ResultsAvailable)
        return result;

    const int64_t total = outcome.GetWeightTotal();
    // Guards the divisions by total below.
    OX_ASSERT(total >= 1);
    const double right = outcome.GetWeightRight();
    // The number of questions is given whenever results are available at all; no separate policy
    // flag hides it.
    result->QuestionCount = outcome.GetSlotCount();
    // The mark is worked out from the fraction itself, so it can be shown while PartRight and the
    // weights stay hidden. For example, 6 right of a total of 8 passes 0.75 to the mark scale.
    if (policy.TotalMarkAvailable)
        result->Mark = profile.GetMarkScale().PartRightToMark(static_cast<float>(right / total));
    if (policy.TotalWeightRightAvailable) {
        // Plans keep their total weight within Int32.
        OX_ASSERT(total <= INT32_MAX);
        result->WeightTotal = static_cast<int32_t>(total);
        result->WeightRight = right;
    }
    if (policy.TotalPartRightAvailable)
        result->PartRight = static_cast<float>(right / total);

    // One list is enough to go on: sections are summed up from the question slots, and questions
    // need the section positions, so both are built together and the unwanted one is cleared at
    // the end.
    if (!policy.QuestionResultsAvailable && !policy.SectionResultsAvailable)
        return result;

    // Sections in pre-order, the root first; a slot per section for its result.
    std::vector<const ToxSection*> sections;
    test.GetSection().CollectSections(sections, true);
    std::vector<std::unique_ptr<ToxStudentSectionResult>> bySection(sections.size());
    std::vector<size_t> sectionOfQuestion;
    const ToxSection& root = test.GetSection();
    for (int i = 0; i < outcome.GetSlotCount(); ++i) {
        const ToxSessionSlot& slot = outcome.GetSlots(i);
        OX_ASSERT(slot.GetRightAnswer() != nullptr && slot.GetEmptyAnswer() != nullptr);
        auto q = std::make_unique<ToxStudentQuestionResult>();
        q->RightAnswer = slot.GetRightAnswer()->Clone();
        q->EmptyAnswer = slot.GetEmptyAnswer()->Clone();
        q->UserAnswer = CopyOf(slot.GetUserAnswer());
        q->Weight = slot.Weight;
        q->PartRight = slot.PartRight;
        result->questionResults_.push_back(std::move(q));

        OX_ASSERT(slot.SourceIndex >= 0 && slot.SourceIndex < root.GetFlatQuestionCount());
        // The slot's source index leads to the question in the test, and that to its section. The
        // question counts for this section alone; nothing is added to the enclosing ones.
        const ToxSection* owner = root.GetFlatQuestions(slot.SourceIndex).GetSection();
        const auto found = std::find(sections.begin(), sections.end(), owner);
        OX_ASSERT(found != sections.end());
        const size_t position = static_cast<size_t>(found - sections.begin());
        std::unique_ptr<ToxStudentSectionResult>& s = bySection[position];
        // Created at a section's first question, so the entries of sections without questions stay
        // null and can be recognised below.
        if (!s) {
            s = std::make_unique<ToxStudentSectionResult>();
            s->Name = owner->GetName();
        }
        ++s->QuestionCount;
        s->WeightTotal += slot.Weight;
        // An unanswered slot has a PartRight of -1, which would take its weight off the sum. With
        // weights 2 (half right) and 3 (unanswered), WeightRight is 1 and WeightTotal 5, giving
        // 0.2; without this test the sum would be -2.
        if (slot.GetUserAnswer())
            s->WeightRight += static_cast<double>(slot.Weight) * slot.PartRight;
        // Only the position among all sections is known yet; the final index depends on which
        // sections get dropped.
        sectionOfQuestion.push_back(position);
    }

    // Drop the sections without questions, keeping the order.
    std::vector<int32_t> indexOf(sections.size(), -1);
    // Maps old positions to final ones. If only the second and fourth of four sections have
    // questions, indexOf becomes -1, 0, -1, 1.
    for (size_t p = 0; p < bySection.size(); ++p) {
        if (!bySection[p])
            continue;
        ToxStudentSectionResult& s = *bySection[p];
        OX_ASSERT(s.WeightTotal >= 1);
        s.PartRight = static_cast<float>(s.WeightRight / s.WeightTotal);
        // Taken before the push, when the count equals the index the section is about to get.
        indexOf[p] = result->GetSectionResultCount();
        result->sectionResults_.push_back(std::move(bySection[p]));
    }
    // Every remembered position belongs to a section with at least one question, so none of these
    // lookups yields -1.
    for (size_t i = 0; i < result->questionResults_.size(); ++i)
        result->questionResults_[i]->SectionIndex = indexOf[sectionOfQuestion[i]];

    if (policy.QuestionResultsAvailable) {
        // Weights stay visible if either the policy or the test's configuration shows them.
        const bool weightsShown =
            policy.QuestionWeightAvailable || profile.GetConfiguration().WeightsAvailable;
        for (const auto& q : result->questionResults_) {
            // The 0 also replaces the -1 of an unanswered question, but UserAnswer is left in
            // place, so its absence still tells.
            if (!policy.QuestionPartRightAvailable)
                q->PartRight = 0;
            if (!policy.QuestionRightAnswerAvailable)
                q->RightAnswer.reset();
            if (!weightsShown)
                q->Weight = 1;
            // An index must not outlive the section list: LoadData refuses anything but -1 when
            // there are no sections. It is also dropped when the sections are shown without their
            // questions.
            if (!policy.SectionResultsAvailable || !policy.SectionQuestionsAvailable)
                q->SectionIndex = -1;
        }
    } else {
        result->questionResults_.clear();
    }

    if (policy.SectionResultsAvailable) {
        for (const auto& s : result->sectionResults_) {
            if (!policy.SectionPartRightAvailable)
                s->PartRight = 0;
            // Both numbers go together. PartRight was computed from them earlier and has its own
            // flag, so it may remain.
            if (!policy.SectionWeightRightAvailable) {
                s->WeightRight = 0;
                s->WeightTotal = 0;
            }
            if (!policy.SectionQuestionCountAvailable)
                s->QuestionCount = 0;
        }
    } else {
        result->sectionResults_.clear();
    }
    return result;
}
