/*
 * Keeps a test profile as a title and four owned parts, and an ordered list of such profiles that
 * saves and loads as one object. Copying goes through the storable helpers, and Clear is an
 * assignment from a newly built profile, so the constructor alone decides what a cleared profile
 * holds. A profile turns its settings into readable text and checks its own label filter. The
 * collection runs that check on what it is given, stores a clone and then calls Changed.
 */
#include "mod/oxelBase/TestProfiles.h"

#include <cmath>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

OX_REGISTER_CLASS(ToxTestProfileCollection);

namespace {

// Saved ahead of the data. Loading refuses a higher number, so a change of layout needs a higher
// value here and a reader that still takes the lower ones.
constexpr uint16_t kProfileFormat = 1;
constexpr uint16_t kProfileCollectionFormat = 1;

const char kIndent[] = "    ";

// Works on a whole code point, not a byte, because a Cyrillic letter takes two bytes in UTF-8.
// Utf8Next moves pos past the first character, and the rest is appended from there unchanged.
std::string LowerFirstChar(const std::string& s)
{
    if (s.empty())
        return s;
    size_t pos = 0;
    const char32_t first = Utf8Next(s, pos);
    std::string result;
    AppendUtf8(result, LowerChar(first));
    result.append(s, pos, std::string::npos);
    return result;
}

// Items joined the way the description lists them: the first after opening, later ones
// after separator.
class TItemList {
public:
    // Keeps a reference to the text, which must outlive the list. Opening ": " and separator "; "
    // with items a and b append ": a; b".
    TItemList(std::string& text, const char* opening, const char* separator)
        : text_(text), opening_(opening), separator_(separator)
    {}
    void Add(bool present, const char* item)
    {
        if (!present)
            return;
        // The count is compared before it grows, so the opening goes to the first item that is
        // present, even when earlier ones were skipped.
        text_ += count_++ == 0 ? opening_ : separator_;
        text_ += item;
    }
    bool Empty() const { return count_ == 0; }

private:
    std::string& text_;
    const char* opening_;
    const char* separator_;
    int count_ = 0;
};

}  // namespace

// ---- ToxTestProfile

ToxTestProfile::ToxTestProfile()
    : configuration_(std::make_unique<ToxWorkConfiguration>()),
      modifierList_(std::make_unique<ToxModifierList>()),
      resultPolicy_(std::make_unique<ToxStudentResultPolicy>()),
      markScale_(std::make_unique<ToxMarkScale>())
{}

ToxTestProfile::~ToxTestProfile() = default;

void ToxTestProfile::Assign(const ToxTestProfile& source)
{
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<ToxTestProfile> ToxTestProfile::Clone() const
{
    return CloneStorable(*this);
}

void ToxTestProfile::Clear()
{
    Assign(ToxTestProfile());
}

// Clearing first matters on a repeated call: without it the list would gain a second shuffle
// modifier and earlier settings would survive.
void ToxTestProfile::InitializeWithDefaults()
{
    Clear();
    title_ = GetStandardTitle();
    configuration_->ShuffleQuestions = true;
    configuration_->EditableAnswers = true;
    configuration_->ClientBrowsableQuestions = true;
    resultPolicy_->ResultsAvailable = true;
    resultPolicy_->TotalPartRightAvailable = true;
    resultPolicy_->TotalMarkAvailable = true;
    // The modifier is found by a class name in a string, so the compiler will not notice if the
    // two stop matching.
    modifierList_->Add(ToxModifier::CreateInstanceOf("oxmodShuffle"));
}

std::string ToxTestProfile::GetFriendlyTitle() const
{
    return ContainsDisplayableCharacters(title_) ? title_ : std::string("<безымянный>");
}

// Adds to whatever lines already holds. The settings line is written in every case, the results
// line if results are available, and the scale line if the scale has items.
void ToxTestProfile::GetDescription(std::vector<std::string>& lines) const
{
    const ToxWorkConfiguration& c = *configuration_;
    std::string line = kIndent;
    // The labels part carries its own leading space, so it can be left out without a trace: a
    // limit of 5 gives "По 5 вопр. из каждого раздела", and a filter lands between "вопр." and
    // "из".
    const std::string labels =
        c.UseLabelExpression ? " " + Format("с метками \"%s\"", c.LabelExpression.GetText().c_str())
                             : std::string();
    if (c.GetQuestionsPerSection() <= 0)
        line += Format("Все вопросы%s", labels.c_str());
    else
        line +=
            Format("По %d вопр.%s из каждого раздела", c.GetQuestionsPerSection(), labels.c_str());
    if (c.ShuffleQuestions)
        line += "; перемешивание вопросов";
    if (c.GetTimeLimitMinutes() > 0)
        line += Format("; %d мин.", c.GetTimeLimitMinutes());
    if (c.EditableAnswers)
        line += "; разрешить исправление ответов";
    if (c.InstantQuestionResults)
        line += "; сообщать о правильности ответов";
    if (c.InstantOverallPercent)
        line += "; показывать текущий результат в процентах";
    if (c.ClientBrowsableQuestions)
        line += "; обзор вопросов";
    if (c.WeightsAvailable)
        line += "; диаграмма с учетом весов вопросов";
    for (int i = 0; i < modifierList_->GetModifierCount(); ++i)
        line += "; " + LowerFirstChar(modifierList_->GetModifiers(i).GetTitle());
    // The text may already end in a full stop, as after "; 30 мин." with no later setting on. The
    // indent keeps the line from being empty, so back() is valid.
    if (line.back() != '.')
        line += '.';
    lines.push_back(std::move(line));

    const ToxStudentResultPolicy& p = *resultPolicy_;
    if (p.ResultsAvailable) {
        // The string was moved from above, so it is given a fresh value before anything is
        // appended.
        line = kIndent;
        line += "Показать результаты по окончании тестирования";
        TItemList items(line, ": ", "; ");
        items.Add(p.TotalPartRightAvailable, "итог в процентах");
        items.Add(p.TotalMarkAvailable, "оценка");
        items.Add(p.TotalWeightRightAvailable, "сумма набранных баллов");
        if (p.QuestionResultsAvailable) {
            items.Add(true, "подробности по вопросам");
            // The inner list writes to the same line as the outer one, so its heading has to be
            // added first. The closing bracket depends on Empty, since without details no bracket
            // was opened.
            TItemList details(line, " (", ", ");
            details.Add(p.QuestionPartRightAvailable, "правильность ответа тестируемого");
            details.Add(p.QuestionRightAnswerAvailable, "верный ответ");
            details.Add(p.QuestionWeightAvailable, "вес вопроса");
            if (!details.Empty())
                line += ')';
        }
        if (p.SectionResultsAvailable) {
            items.Add(true, "подробности по разделам");
            TItemList details(line, " (", ", ");
            details.Add(p.SectionPartRightAvailable, "итог в процентах");
            details.Add(p.SectionWeightRightAvailable, "сумма набранных баллов");
            details.Add(p.SectionQuestionCountAvailable, "количество вопросов");
            details.Add(p.SectionQuestionsAvailable, "список вопросов");
            if (!details.Empty())
                line += ')';
        }
        line += '.';
        lines.push_back(std::move(line));
    }

    const ToxMarkScale& scale = *markScale_;
    if (!scale.GetEmpty()) {
        line = kIndent;
        line += "Шкала оценок: ";
        // Rounding is needed because many bounds have no exact Single: 0.29 is stored slightly
        // below its value, and times 100 it would be cut to 28 instead of 29.
        for (int i = 0; i < scale.GetItemCount(); ++i) {
            // Halves go to the even neighbour; a Single times 100 is exact in a double.
            const auto percent =
                static_cast<int>(std::nearbyint(static_cast<double>(scale.GetBounds(i)) * 100.0));
            line += Format("от %d%% - \"%s\"", percent, scale.GetMarks(i).c_str());
            line += i + 1 < scale.GetItemCount() ? ", " : ".";
        }
        lines.push_back(std::move(line));
    }
}

void ToxTestProfile::ClearSourceData()
{
    modifierList_->ClearSourceData();
}

void ToxTestProfile::Check() const
{
    try {
        configuration_->CheckLabelExpression();
    } catch (const Exception& e) {
        // The message gains the profile's title, but the type becomes plain Exception, whatever
        // was caught.
        throw Exception(Format("Профиль тестирования \"%s\": %s", GetFriendlyTitle().c_str(),
                               e.Message().c_str()));
    }
}

// The reading calls in LoadData pass no names, so the order here has to match the order there.
void ToxTestProfile::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kProfileFormat);
    writer.WriteString(title_, "Title");
    writer.WriteStorable(*configuration_, "Configuration");
    writer.WriteStorable(*modifierList_, "ModifierList");
    writer.WriteStorable(*resultPolicy_, "ResultPolicy");
    writer.WriteStorable(*markScale_, "MarkScale");
}

void ToxTestProfile::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kProfileFormat);
    // Everything is read into locals because any of these reads may throw, and the members are
    // touched after the last one.
    std::string title = reader.ReadString();
    ToxWorkConfiguration configuration;
    reader.ReadStorable(configuration);
    ToxModifierList modifiers;
    reader.ReadStorable(modifiers);
    ToxStudentResultPolicy policy;
    reader.ReadStorable(policy);
    ToxMarkScale scale;
    reader.ReadStorable(scale);

    // The parts keep their identity (and their observers); only their contents change.
    title_ = std::move(title);
    configuration_->Assign(configuration);
    modifierList_->Assign(modifiers);
    resultPolicy_->Assign(policy);
    markScale_->Assign(scale);
}

// ---- ToxTestProfileCollection

ToxTestProfileCollection::ToxTestProfileCollection() = default;

ToxTestProfileCollection::~ToxTestProfileCollection() = default;

void ToxTestProfileCollection::CheckIndex(int index) const
{
    OX_ASSERT(index >= 0 && index < GetProfileCount());
}

std::unique_ptr<ToxTestProfile> ToxTestProfileCollection::GetProfile(int index) const
{
    return Profiles(index).Clone();
}

// The reference holds until this profile is replaced or deleted or the list is loaded anew. Moving
// profiles leaves it valid, since the list holds pointers.
const ToxTestProfile& ToxTestProfileCollection::Profiles(int index) const
{
    CheckIndex(index);
    return *profiles_[static_cast<size_t>(index)];
}

std::string ToxTestProfileCollection::GetProfileTitle(int index) const
{
    return Profiles(index).GetTitle();
}

std::string ToxTestProfileCollection::GetProfileFriendlyTitle(int index) const
{
    return Profiles(index).GetFriendlyTitle();
}

void ToxTestProfileCollection::AddProfile(const ToxTestProfile& profile)
{
    profile.Check();
    profiles_.push_back(profile.Clone());
    Changed();
}

void ToxTestProfileCollection::SetProfile(int index, const ToxTestProfile& profile)
{
    CheckIndex(index);
    profile.Check();
    // The clone is complete before the old profile is freed, so the collection's own entry may be
    // passed in.
    profiles_[static_cast<size_t>(index)] = profile.Clone();
    Changed();
}

void ToxTestProfileCollection::DeleteProfile(int index)
{
    CheckIndex(index);
    profiles_.erase(profiles_.begin() + index);
    Changed();
}

// newIndex is the final position, counted after the removal: moving 0 to 2 in A B C D leaves B C
// D, then gives B C A D. Equal indices change nothing and notify nobody.
void ToxTestProfileCollection::MoveProfile(int curIndex, int newIndex)
{
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    if (curIndex == newIndex)
        return;
    std::unique_ptr<ToxTestProfile> moved = std::move(profiles_[static_cast<size_t>(curIndex)]);
    profiles_.erase(profiles_.begin() + curIndex);
    profiles_.insert(profiles_.begin() + newIndex, std::move(moved));
    Changed();
}

void ToxTestProfileCollection::SaveDataInternal(TBagWriter& writer) const
{
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kProfileCollectionFormat);
    writer.WriteInteger(GetProfileCount(), "ProfileCount");
    for (size_t i = 0; i < profiles_.size(); ++i)
        writer.WriteStorable(*profiles_[i], Format("Profiles[%zu]", i));
}

void ToxTestProfileCollection::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kProfileCollectionFormat);
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(Format("oxTestProfileCollection: Invalid profile count: %d.", count));
    // Each profile is a whole nested bag, so a false count fails as soon as the data ends.
    std::vector<std::unique_ptr<ToxTestProfile>> read;
    for (int32_t i = 0; i < count; ++i) {
        auto profile = std::make_unique<ToxTestProfile>();
        reader.ReadStorable(*profile);
        read.push_back(std::move(profile));
    }
    // The former profiles are freed with the local vector on return.
    profiles_.swap(read);
}
