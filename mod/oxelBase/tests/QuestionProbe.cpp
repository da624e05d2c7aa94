/*
 * Implements a small question kind and the alterants and modifiers that change it during spawning.
 * A modifier, or the question's own Spawn, settles its choice, stores the outcome in an alterant,
 * adds that to the list and applies it at once, so the list holds what was decided. Ownership of
 * the question passes in and out through Apply, and callers must go on with the returned pointer.
 * The right answer is a mapping in the question's state object that runs parallel to the item
 * list, so the two have to change together. Stored fields are read back in the order they were
 * written.
 */
#include "mod/oxelBase/tests/QuestionProbe.h"

#include <algorithm>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/ListUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/crypt/SecureRandom.h"

// ToxmodProbeUnregistered must stay out of this list: the header declares it as never registered,
// and a line for it here would undo that.
OX_REGISTER_CLASS(TProbeQuestionState);
OX_REGISTER_CLASS(TProbeQuestion);
OX_REGISTER_CLASS(TLaxProbeQuestion);
OX_REGISTER_CLASS(TBareProbeQuestion);
OX_REGISTER_CLASS(TevmProbe);
OX_REGISTER_CLASS(TProbeTrap);
OX_REGISTER_CLASS(ToxaltSpawnProbeQuestion);
OX_REGISTER_CLASS(ToxaltProbeLabel);
OX_REGISTER_CLASS(ToxaltProbeWeight);
OX_REGISTER_CLASS(ToxaltProbeRebuild);
OX_REGISTER_CLASS(ToxmodProbeLabel);
OX_REGISTER_CLASS(ToxmodProbeWeight);
OX_REGISTER_CLASS(ToxmodProbeRebuild);
OX_REGISTER_CLASS(ToxmodProbeFail);

namespace {

// The question must be a probe question or a kind derived from it. The reference only borrows the
// object and lasts while the unique_ptr owns it.
TProbeQuestion& AsProbe(const std::unique_ptr<TQuestion>& question)
{
    return *CastObject<TProbeQuestion>(question.get());
}

}  // namespace

// ---- TProbeQuestionState

void TProbeQuestionState::SetMapping(TIntegerArray mapping)
{
    // An equal mapping returns early, so Changed() runs only for a real difference. Places are not
    // checked here because the state does not know the place count; IsStateCompatible compares the
    // two.
    if (mapping == mapping_)
        return;
    mapping_ = std::move(mapping);
    Changed();
}

void TProbeQuestionState::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionState::SaveDataInternal(writer);
    // The base data comes first, then this class's own format number, which the loader accepts up
    // to 1. Raising it here means raising that limit too.
    writer.WriteFormat(1);
    WriteIntegerArray(writer, mapping_, "Mapping");
}

void TProbeQuestionState::LoadDataInternal(TBagReader& reader)
{
    TQuestionState::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    TIntegerArray mapping;
    ReadIntegerArray(reader, mapping);
    SetMapping(std::move(mapping));
}

// ---- TProbeQuestion

void TProbeQuestion::SetBody(std::string body)
{
    if (body == body_)
        return;
    // Counts bytes, as std::string does, not letters, and must run before the move. Setting an
    // unchanged body returns above, so after a reset it does not count again.
    LongestText = std::max(LongestText, body.size());
    body_ = std::move(body);
    Changed();
}

// Leaves the right mapping alone. After a change in the number of items, PermuteItems refuses to
// run until SetRightMapping has supplied a mapping of the new length.
void TProbeQuestion::SetItems(std::vector<std::string> items)
{
    if (items == items_)
        return;
    for (const std::string& item : items)
        LongestText = std::max(LongestText, item.size());
    items_ = std::move(items);
    Changed();
}

void TProbeQuestion::SetPlaceCount(int32_t count)
{
    // Zero is allowed; IsStateCompatible then accepts only mappings that leave every item at -1.
    if (count < 0)
        throw Exception(Format("ProbeQuestion.SetPlaceCount: Invalid argument: %d.", count));
    if (count == placeCount_)
        return;
    placeCount_ = count;
    Changed();
}

const TProbeQuestionState& TProbeQuestion::RightAnswer() const
{
    // The cast relies on GetStateClass, which names TProbeQuestionState as the state class of this
    // kind.
    return static_cast<const TProbeQuestionState&>(GetState());
}

void TProbeQuestion::SetRightMapping(TIntegerArray mapping)
{
    static_cast<TProbeQuestionState&>(GetState()).SetMapping(std::move(mapping));
}

void TProbeQuestion::PermuteItems(const TIntegerArray& perm)
{
    // Stored alterants come from outside: refuse one that does not fit.
    std::vector<bool> seen(items_.size(), false);
    // Each index from 0 to size - 1 must occur exactly once. For three items (2, 0, 1) passes, (0,
    // 0, 1) fails at the second 0 and (0, 1, 3) at the 3. The sign is tested before the cast and
    // the range before seen is indexed.
    bool valid = perm.size() == items_.size() && RightAnswer().GetMapping().size() == items_.size();
    for (size_t i = 0; valid && i < perm.size(); ++i) {
        const int32_t p = perm[i];
        valid = p >= 0 && static_cast<size_t>(p) < perm.size() && !seen[static_cast<size_t>(p)];
        if (valid)
            seen[static_cast<size_t>(p)] = true;
    }
    if (!valid)
        throw Exception("ProbeQuestion: Bad item permutation.");
    // Items A, B, C with mapping (0, 1, 2) and perm (2, 0, 1) become C, A, B with (2, 0, 1), so
    // every item keeps its place. Both setters are needed even when items repeat: the texts may
    // then compare equal while the mapping differs.
    TModifyBlock block(*this);
    std::vector<std::string> items = items_;
    ApplyPermutation(items, perm);
    TIntegerArray mapping = RightAnswer().GetMapping();
    ApplyPermutation(mapping, perm);
    SetItems(std::move(items));
    SetRightMapping(std::move(mapping));
}

std::unique_ptr<TQuestion> TProbeQuestion::Spawn(std::unique_ptr<TQuestion> question,
                                                 ToxAlterantList& alterants)
{
    if (items_.size() < 2)
        return question;
    // The shuffle happens only through the alterant, which keeps the drawn order. Applying it
    // again to an equal question gives the same order without a new draw.
    auto alterant = std::make_unique<ToxaltSpawnProbeQuestion>();
    alterant->Permutation =
        MakeRandomPermutation(static_cast<int32_t>(items_.size()), SecureRandomInt);
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

bool TProbeQuestion::IsStateCompatible(const TQuestionState& state) const
{
    const auto* probe = dynamic_cast<const TProbeQuestionState*>(&state);
    // One entry per item is required, each -1 or a place below placeCount_: with three places, -1
    // to 2. Several items may share a place, and places may stay empty.
    if (!probe || probe->GetMapping().size() != items_.size())
        return false;
    for (const int32_t place : probe->GetMapping())
        if (place < -1 || place >= placeCount_)
            return false;
    return true;
}

float TProbeQuestion::Evaluate(const TQuestionState& state) const
{
    // Must precede the downcast, which checks nothing itself.
    CheckState(state);
    const TIntegerArray& answer = static_cast<const TProbeQuestionState&>(state).GetMapping();
    const TIntegerArray& right = RightAnswer().GetMapping();
    switch (GetEvaluationRule()) {
    case TEvaluationRule::Dichotomic:
        return ToxQuestionHelper::EvaluateMappingDichotomic(right, answer);
    case TEvaluationRule::Lax:
        return ToxQuestionHelper::EvaluateMappingLax(right, answer);
    }
    return 0.0f;
}

void TProbeQuestion::Clear()
{
    TModifyBlock block(*this);
    TQuestion::Clear();
    GetState().Clear();
}

void TProbeQuestion::SaveDataInternal(TBagWriter& writer) const
{
    TQuestion::SaveDataInternal(writer);
    writer.WriteFormat(1);
    writer.WriteString(body_, "Body");
    writer.WriteStrings(items_, "Items");
    writer.WriteInteger(placeCount_, "PlaceCount");
}

void TProbeQuestion::LoadDataInternal(TBagReader& reader)
{
    TQuestion::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    // Loading through the setters makes the loaded texts count towards LongestText and makes a
    // negative stored place count throw.
    SetBody(reader.ReadString());
    std::vector<std::string> items;
    reader.ReadStrings(items);
    SetItems(std::move(items));
    SetPlaceCount(reader.ReadInteger());
}

int32_t TProbeQuestion::ReplaceTextInternal(std::string_view oldText, std::string_view newText)
{
    int32_t total = 0;
    int count = 0;
    SetBody(StringReplaceCount(body_, oldText, newText, count, true));
    total += count;
    // The replacement works on a copy so that SetItems can see the difference and call Changed();
    // edited in place, the lists would compare equal.
    std::vector<std::string> items = items_;
    for (std::string& item : items) {
        item = StringReplaceCount(item, oldText, newText, count, true);
        total += count;
    }
    SetItems(std::move(items));
    return total;
}

std::unique_ptr<TProbeQuestion> MakeProbeQuestion()
{
    // Items 0 and 3 share place 0, so one place holds two items. "$(x)" stands in the body and in
    // item 2, so replacing it throughout counts 2.
    auto q = std::make_unique<TProbeQuestion>();
    q->SetBody("Разложите $(x) по местам");
    q->SetItems({"кит", "ёж", "$(x)", "сом"});
    q->SetPlaceCount(3);
    q->SetRightMapping({0, 1, 2, 0});
    return q;
}

// ---- TProbeTrap

void TProbeTrap::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
}

void TProbeTrap::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
}

// ---- alterants

std::unique_ptr<TQuestion>
ToxaltSpawnProbeQuestion::Apply(std::unique_ptr<TQuestion> question) const
{
    AsProbe(question).PermuteItems(Permutation);
    return question;
}

void ToxaltSpawnProbeQuestion::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(1);
    WriteIntegerArray(writer, Permutation, "Permutation");
}

void ToxaltSpawnProbeQuestion::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    ReadIntegerArray(reader, Permutation);
}

std::unique_ptr<TQuestion> ToxaltProbeLabel::Apply(std::unique_ptr<TQuestion> question) const
{
    question->AddLabel(Label);
    return question;
}

void ToxaltProbeLabel::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(1);
    writer.WriteString(Label, "Label");
}

void ToxaltProbeLabel::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    Label = reader.ReadString();
}

std::unique_ptr<TQuestion> ToxaltProbeWeight::Apply(std::unique_ptr<TQuestion> question) const
{
    question->SetPoints(Weight);
    return question;
}

void ToxaltProbeWeight::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(1);
    writer.WriteInteger(Weight, "Weight");
}

void ToxaltProbeWeight::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    Weight = reader.ReadInteger();
}

std::unique_ptr<TQuestion> ToxaltProbeRebuild::Apply(std::unique_ptr<TQuestion> question) const
{
    // The result is another object: the original is destroyed along with the parameter, so
    // pointers to it must not be used afterwards. Only the copy receives the tag.
    std::unique_ptr<TQuestion> fresh = question->Clone();
    fresh->SetTag(Tag);
    return fresh;
}

void ToxaltProbeRebuild::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(1);
    writer.WriteInt64(Tag, "Tag");
}

void ToxaltProbeRebuild::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    Tag = reader.ReadInt64();
}

// ---- modifiers

std::unique_ptr<TQuestion> ToxmodProbeLabel::Apply(std::unique_ptr<TQuestion> question,
                                                   ToxAlterantList& alterants) const
{
    // A question that already has the label passes through with no alterant recorded, so the list
    // may stay as it was.
    if (question->HasLabel(Label))
        return question;
    auto alterant = std::make_unique<ToxaltProbeLabel>();
    alterant->Label = Label;
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

void ToxmodProbeLabel::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    writer.WriteFormat(1);
    writer.WriteString(Label, "Label");
}

void ToxmodProbeLabel::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    Label = reader.ReadString();
}

std::unique_ptr<TQuestion> ToxmodProbeWeight::Apply(std::unique_ptr<TQuestion> question,
                                                    ToxAlterantList& alterants) const
{
    // Adding 1 keeps a draw of 0 from becoming a zero weight. A draw equal to the present points
    // records nothing, so a test cannot count on finding an alterant.
    const int32_t weight = 1 + SecureRandomInt(TQuestion::kMaxPoints);
    if (weight == question->GetPoints())
        return question;
    auto alterant = std::make_unique<ToxaltProbeWeight>();
    alterant->Weight = weight;
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

std::unique_ptr<TQuestion> ToxmodProbeRebuild::Apply(std::unique_ptr<TQuestion> question,
                                                     ToxAlterantList& alterants) const
{
    auto alterant = std::make_unique<ToxaltProbeRebuild>();
    alterant->Tag = 777;
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

std::unique_ptr<TQuestion> ToxmodProbeFail::Apply(std::unique_ptr<TQuestion> /*question*/,
                                                  ToxAlterantList& /*alterants*/) const
{
    // The question was moved into the parameter, so it is destroyed as the exception unwinds, and
    // nothing has been added to the alterants.
    throw Exception("probe modifier failed");
}
