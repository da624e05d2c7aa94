/*
 * Reads and writes the records of a running task as versioned binary streams, and derives shares,
 * time left and session status from them. A writer puts its version word first and then its fields
 * in a fixed order; the matching reader takes them in that order into locals or a temporary and
 * changes the object only after the last read. Lists go through ReadRecords, which checks the
 * count before making records. Assign and Clone reuse the stream form, so a field left out of it
 * is not copied either.
 */
#include "mod/oxelBase/SessionRecords.h"

#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelSystem/AccountNames.h"
#include "tech/bag/BagProcessor.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

namespace {

// Readers compare these for equality and have no branch for another layout. A change to a record's
// fields therefore needs a new number here, and a new minimum size below if the record is read as
// part of a list.
constexpr uint16_t kQuestionInfoVersion = 2;
constexpr uint16_t kStageVersion = 3;
constexpr uint16_t kRespondentVersion = 1;
constexpr uint16_t kWorkProgressVersion = 1;
constexpr uint16_t kProgressItemVersion = 1;
constexpr uint16_t kQuestionProgressVersion = 2;

// Smallest stream form of each record, so a count is checked against the bytes left before
// anything is made for it.
constexpr int32_t kQuestionInfoMinSize = 2 + 4 + 1 + 4;
// The terms follow the order of SaveToStream, with 4 bytes for an empty string: 80 bytes in all.
// Too large a value would make ReadCount refuse valid lists of short records.
constexpr int32_t kRespondentMinSize = 2 + 8 + 3 * 4 + 8 + 4 + 1 + 1 + 4 + 3 * 8 + 4 + 4 + 4 + 4;
constexpr int32_t kProgressItemMinSize = 2 + 8 + 4 + 4 + 4 + 4 + 4;

constexpr double kMsPerDay = 86400000.0;

int32_t ReadCount(TInputStream& input, int32_t minRecordSize, const char* what)
{
    const int32_t count = input.ReadInteger();
    // Dividing the bytes left avoids the overflow that count * minRecordSize could run into. With
    // 25 bytes left and records of at least 11, 25 / 11 = 2, so a count of 3 is refused; a count
    // of 0 passes even at the end of the input.
    if (count < 0 || count > input.Remaining() / minRecordSize)
        throw Exception(Format("Bad %s count %d.", what, count));
    return count;
}

// count records (checked against the bytes left), each made by make and read from input.
template <class TMake>
auto ReadRecords(TInputStream& input, int32_t minRecordSize, const char* what, TMake make)
{
    // The element type is whatever make returns, an owning pointer in the calls below. If a record
    // throws halfway, the vector frees those already read and the caller's list has not been
    // touched.
    std::vector<decltype(make())> loaded;
    const int32_t count = ReadCount(input, minRecordSize, what);
    for (int32_t i = 0; i < count; ++i) {
        auto record = make();
        record->LoadFromStream(input);
        loaded.push_back(std::move(record));
    }
    return loaded;
}

// Records that copy themselves through their stream form.
template <class T>
void AssignThroughStream(const T& source, T& target)
{
    // Assigning an object to itself would only write it out and read it back, so it is skipped.
    if (&source == &target)
        return;
    TFastMemoryStream s;
    source.SaveToStream(s);
    // Writing leaves the position at the end; without the rewind there would be nothing to read.
    s.SetPosition(0);
    TInputStream input(s, static_cast<int32_t>(s.Size()));
    target.LoadFromStream(input);
}

template <class T>
std::unique_ptr<T> CloneThroughStream(const T& source)
{
    // The copy has exactly the type T, whatever the source's dynamic type, and holds just the
    // fields T streams; the rest keep their defaults.
    auto copy = std::make_unique<T>();
    copy->Assign(source);
    return copy;
}

// Gives a share such as 3 of 4 = 0.75. A total of 0, as in a record with no weights yet, gives 0
// instead of a division by zero. The numerator is not clamped, so the result stays within 0 to 1
// only if the inputs do.
float Ratio(double numerator, double divisor)
{
    return divisor > 0 ? static_cast<float>(numerator / divisor) : 0.0f;
}

}  // namespace

// ---- TQuestionInfo

void TQuestionInfo::SaveToStream(TStream& stream) const
{
    WriteStreamWord(stream, kQuestionInfoVersion);
    WriteStreamInteger(stream, Weight);
    WriteStreamBoolean(stream, Answered);
    WriteStreamSingle(stream, PartRight);
}

void TQuestionInfo::LoadFromStream(TInputStream& input)
{
    CheckFormat(input.ReadWord() == kQuestionInfoVersion);
    TQuestionInfo loaded;
    loaded.Weight = input.ReadInteger();
    loaded.Answered = input.ReadBoolean();
    loaded.PartRight = input.ReadSingle();
    *this = loaded;
}

// ---- ToxTestStage

void ToxTestStage::AddQuestion(std::unique_ptr<TQuestionInfo> info)
{
    // GetQuestions and SaveToStream dereference the entries without a null test, so a null must
    // not get into the list.
    OX_ASSERT(info != nullptr);
    questions_.push_back(std::move(info));
}

TQuestionInfo& ToxTestStage::GetQuestions(int index) const
{
    if (index < 0 || index >= GetQuestionCount())
        throw Exception(
            Format("Bad question info index %d (count=%d).", index, GetQuestionCount()));
    // The method is const but the result is not: the list holds pointers, and constness does not
    // reach the objects behind them. Callers can change a question through a const stage.
    return *questions_[static_cast<size_t>(index)];
}

std::unique_ptr<ToxTestStage> ToxTestStage::CreateLocal(const ToxWorkConfiguration& configuration,
                                                        const std::vector<int32_t>& weights)
{
    auto stage = std::make_unique<ToxTestStage>();
    for (int32_t weight : weights) {
        auto info = std::make_unique<TQuestionInfo>();
        // With weights hidden the planned weight is dropped, not just masked: weights 5 and 3
        // become 1 and 1, and sums over this stage count questions.
        info->Weight = configuration.WeightsAvailable ? weight : 1;
        stage->AddQuestion(std::move(info));
    }
    const int32_t minutes = configuration.GetTimeLimitMinutes();
    // Times are in days, so 90 minutes become 90 / 1440.0 = 0.0625. The divisor has to be a
    // floating-point number, as integer division would turn a limit below one day into 0. Zero or
    // negative minutes mean no limit.
    stage->TimeLimit = minutes > 0 ? minutes / 1440.0 : -1;
    stage->TimeRemaining = stage->TimeLimit;
    stage->QuestionOrdinal = 0;
    stage->EditableAnswers = configuration.EditableAnswers;
    stage->PartRight = configuration.InstantOverallPercent ? 0.0f : -1.0f;
    stage->BrowsableQuestions = configuration.ClientBrowsableQuestions;
    return stage;
}

void ToxTestStage::SaveToStream(TStream& stream) const
{
    // The questions come right after the version word and the scalar fields follow them.
    // LoadFromStream depends on this exact order, since nothing in the stream names the fields.
    WriteStreamWord(stream, kStageVersion);
    WriteStreamInteger(stream, GetQuestionCount());
    for (const auto& q : questions_)
        q->SaveToStream(stream);
    WriteStreamDateTime(stream, TimeRemaining);
    WriteStreamInteger(stream, QuestionOrdinal);
    WriteStreamBoolean(stream, EditableAnswers);
    WriteStreamDateTime(stream, TimeLimit);
    WriteStreamSingle(stream, PartRight);
    WriteStreamBoolean(stream, BrowsableQuestions);
}

void ToxTestStage::LoadFromStream(TInputStream& input)
{
    CheckFormat(input.ReadWord() == kStageVersion);
    ToxTestStage loaded;
    loaded.questions_ = ReadRecords(input, kQuestionInfoMinSize, "question info",
                                    [] { return std::make_unique<TQuestionInfo>(); });
    loaded.TimeRemaining = input.ReadDateTime();
    loaded.QuestionOrdinal = input.ReadInteger();
    loaded.EditableAnswers = input.ReadBoolean();
    loaded.TimeLimit = input.ReadDateTime();
    loaded.PartRight = input.ReadSingle();
    loaded.BrowsableQuestions = input.ReadBoolean();
    // Copy assignment is deleted, which also leaves the class without a move assignment, so the
    // fields are handed over one by one. A new field needs a line here as well as in the writer
    // and in the reads above; if only this line is forgotten, the value is read and then lost.
    questions_ = std::move(loaded.questions_);
    TimeRemaining = loaded.TimeRemaining;
    QuestionOrdinal = loaded.QuestionOrdinal;
    EditableAnswers = loaded.EditableAnswers;
    TimeLimit = loaded.TimeLimit;
    PartRight = loaded.PartRight;
    BrowsableQuestions = loaded.BrowsableQuestions;
}

// ---- ToxSessionTimer

ToxSessionTimer::ToxSessionTimer(TDateTime timeLimit)
    : timeLimit_(timeLimit), startMs_(TClock::NowMs())
{}

TDateTime ToxSessionTimer::GetTimeRemaining() const
{
    // Negative means no limit. A limit of exactly 0 goes on to the calculation and reports that no
    // time is left.
    if (timeLimit_ < 0)
        return -1;
    // The clock counts milliseconds and the limit is in days. For a limit of 0.0625 days, 1350000
    // ms elapsed are 0.015625 days, which leaves 0.046875, or 67.5 minutes.
    const TDateTime left = timeLimit_ - static_cast<double>(TClock::NowMs() - startMs_) / kMsPerDay;
    return left > 0 ? left : 0;
}

// ---- ToxRespondent

void ToxRespondent::Assign(const ToxRespondent& source)
{
    AssignThroughStream(source, *this);
}

std::unique_ptr<ToxRespondent> ToxRespondent::Clone() const
{
    return CloneThroughStream(*this);
}

float ToxRespondent::GetPartDone() const
{
    return Ratio(WeightDone, WeightTotal);
}

float ToxRespondent::GetPartRight() const
{
    return Ratio(WeightRight, WeightTotal);
}

float ToxRespondent::GetPartWrong() const
{
    // Wrong means done but not right, so unanswered weight is in neither share: with 10 in total,
    // 6 done and 4.5 right, the parts are 0.6 done, 0.45 right and 0.15 wrong. The cast comes
    // before the subtraction because an int32_t less a float is computed in float, which holds
    // whole numbers exactly only up to 2^24.
    return Ratio(static_cast<double>(WeightDone) - WeightRight, WeightTotal);
}

std::string ToxRespondent::GetShortName() const
{
    return GetShortUserName(LastName, FirstName, MiddleName);
}

std::string ToxRespondent::GetFullName() const
{
    return ComposeUserName(LastName, FirstName, MiddleName);
}

void ToxRespondent::SaveToStream(TStream& stream) const
{
    // The order here, the reads in LoadFromStream and the terms of kRespondentMinSize belong
    // together and have to change together.
    WriteStreamWord(stream, kRespondentVersion);
    WriteStreamSID(stream, SID);
    WriteStreamSizedString(stream, LastName);
    WriteStreamSizedString(stream, FirstName);
    WriteStreamSizedString(stream, MiddleName);
    WriteStreamSID(stream, GroupSID);
    WriteStreamSizedString(stream, GroupName);
    WriteStreamBoolean(stream, Finished);
    WriteStreamBoolean(stream, Banned);
    WriteStreamCardinal(stream, LastIP);
    WriteStreamDateTime(stream, RegDate);
    WriteStreamDateTime(stream, LastDate);
    WriteStreamDateTime(stream, Deadline);
    WriteStreamInteger(stream, WeightTotal);
    WriteStreamInteger(stream, WeightDone);
    WriteStreamSingle(stream, WeightRight);
    WriteStreamSizedString(stream, Mark);
}

void ToxRespondent::LoadFromStream(TInputStream& input)
{
    CheckFormat(input.ReadWord() == kRespondentVersion);
    // The temporary takes the fields as they are read and is moved into the object whole, so a new
    // field needs no extra copying line here.
    ToxRespondent r;
    r.SID = ReadInputSID(input);
    r.LastName = input.ReadString();
    r.FirstName = input.ReadString();
    r.MiddleName = input.ReadString();
    r.GroupSID = ReadInputSID(input);
    r.GroupName = input.ReadString();
    r.Finished = input.ReadBoolean();
    r.Banned = input.ReadBoolean();
    r.LastIP = input.ReadCardinal();
    r.RegDate = input.ReadDateTime();
    r.LastDate = input.ReadDateTime();
    r.Deadline = input.ReadDateTime();
    r.WeightTotal = input.ReadInteger();
    r.WeightDone = input.ReadInteger();
    r.WeightRight = input.ReadSingle();
    r.Mark = input.ReadString();
    *this = std::move(r);
}

// ---- ToxWorkProgress

void ToxWorkProgress::AddRespondent(std::unique_ptr<ToxRespondent> respondent)
{
    OX_ASSERT(respondent != nullptr);
    respondents_.push_back(std::move(respondent));
}

ToxRespondent& ToxWorkProgress::GetRespondents(int index) const
{
    if (index < 0 || index >= GetRespondentCount())
        throw Exception(
            Format("Bad respondent index %d (count = %d).", index, GetRespondentCount()));
    return *respondents_[static_cast<size_t>(index)];
}

// A linear search in which the first match wins. AddRespondent does not look for duplicates, so a
// second record with the same SID could be reached only by index.
int ToxWorkProgress::IndexOfRespondent(TSID sid) const
{
    for (size_t i = 0; i < respondents_.size(); ++i)
        if (respondents_[i]->SID == sid)
            return static_cast<int>(i);
    return -1;
}

// The list keeps ownership. The pointer survives AddRespondent, because growing the vector moves
// the owning pointers and not the respondents, but it dangles after Clear or a successful
// LoadFromStream.
ToxRespondent* ToxWorkProgress::FindRespondent(TSID sid) const
{
    const int i = IndexOfRespondent(sid);
    return i < 0 ? nullptr : respondents_[static_cast<size_t>(i)].get();
}

// For callers that need the respondent to exist: an unknown SID throws here, where FindRespondent
// returns null.
ToxRespondent& ToxWorkProgress::GetRespondentBySID(TSID sid) const
{
    ToxRespondent* r = FindRespondent(sid);
    if (!r)
        throw Exception(Format("Respondent %lld not found.", static_cast<long long>(sid)));
    return *r;
}

void ToxWorkProgress::Merge(const ToxWorkProgress& other)
{
    if (&other == this)
        return;
    // Merging {2, 3} into {1, 2} gives {1, 2, 3}: 2 is overwritten in place, so its index and
    // pointers to it stay valid, and 3 is appended as a clone that shares nothing with the other
    // list. Respondents found only here remain. ServerTime is not merged, and GetTimeRemaining
    // goes on counting from the present value.
    for (const auto& r : other.respondents_) {
        if (ToxRespondent* mine = FindRespondent(r->SID))
            mine->Assign(*r);
        else
            AddRespondent(r->Clone());
    }
}

TDateTime ToxWorkProgress::GetTimeRemaining(const ToxRespondent& respondent) const
{
    // 0 marks a missing deadline and must be caught before the subtraction, which would otherwise
    // yield a negative number and report 0, time run out.
    if (respondent.Deadline == 0)
        return -1;
    // Measured against the server time stored with the records, not the local clock, so the result
    // changes only when ServerTime or the deadline does. A deadline of 100.5 at server time 100.25
    // leaves 0.25 days, or 6 hours.
    const TDateTime left = respondent.Deadline - ServerTime;
    return left > 0 ? left : 0;
}

void ToxWorkProgress::SaveToStream(TStream& stream) const
{
    WriteStreamWord(stream, kWorkProgressVersion);
    WriteStreamDateTime(stream, ServerTime);
    WriteStreamInteger(stream, GetRespondentCount());
    for (const auto& r : respondents_)
        r->SaveToStream(stream);
}

void ToxWorkProgress::LoadFromStream(TInputStream& input)
{
    CheckFormat(input.ReadWord() == kWorkProgressVersion);
    const TDateTime serverTime = input.ReadDateTime();
    std::vector<std::unique_ptr<ToxRespondent>> loaded = ReadRecords(
        input, kRespondentMinSize, "respondent", [] { return std::make_unique<ToxRespondent>(); });
    // Both values are replaced together once the last respondent has been read, so deadlines are
    // not set against the time of another snapshot.
    ServerTime = serverTime;
    respondents_ = std::move(loaded);
}

// ---- TQuestionProgressItem

void TQuestionProgressItem::Assign(const TQuestionProgressItem& source)
{
    AssignThroughStream(source, *this);
}

std::unique_ptr<TQuestionProgressItem> TQuestionProgressItem::Clone() const
{
    return CloneThroughStream(*this);
}

void TQuestionProgressItem::SaveToStream(TStream& stream) const
{
    WriteStreamWord(stream, kProgressItemVersion);
    WriteStreamSID(stream, SID);
    WriteStreamSizedString(stream, Title);
    WriteStreamInteger(stream, QuestionOrdinal);
    WriteStreamInteger(stream, SourceIndex);
    WriteStreamInteger(stream, Weight);
    WriteStreamSingle(stream, PartRight);
}

void TQuestionProgressItem::LoadFromStream(TInputStream& input)
{
    CheckFormat(input.ReadWord() == kProgressItemVersion);
    const TSID sid = ReadInputSID(input);
    std::string title = input.ReadString();
    const int32_t ordinal = input.ReadInteger();
    const int32_t sourceIndex = input.ReadInteger();
    const int32_t weight = input.ReadInteger();
    const float partRight = input.ReadSingle();
    // Only the fields of this class are written. When the object is a TQuestionSummaryItem, its
    // aggregate and Source are not in the stream and keep what they held.
    SID = sid;
    Title = std::move(title);
    QuestionOrdinal = ordinal;
    SourceIndex = sourceIndex;
    Weight = weight;
    PartRight = partRight;
}

// ---- TQuestionProgress

void TQuestionProgress::AddItem(std::unique_ptr<TQuestionProgressItem> item)
{
    OX_ASSERT(item != nullptr);
    items_.push_back(std::move(item));
}

TQuestionProgressItem& TQuestionProgress::GetItems(int index) const
{
    if (index < 0 || index >= GetItemCount())
        throw Exception(
            Format("Bad question progress item index %d (count = %d).", index, GetItemCount()));
    return *items_[static_cast<size_t>(index)];
}

// The ordinal alone does not identify an item, as items of several respondents may share it; the
// SID has to match too. The first match is returned, and -1 if there is none.
int TQuestionProgress::IndexOfItem(int32_t questionOrdinal, TSID sid) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->QuestionOrdinal == questionOrdinal && items_[i]->SID == sid)
            return static_cast<int>(i);
    return -1;
}

std::unique_ptr<TQuestionProgressItem> TQuestionProgress::CreateItem() const
{
    return std::make_unique<TQuestionProgressItem>();
}

void TQuestionProgress::SaveToStream(TStream& stream) const
{
    WriteStreamWord(stream, kQuestionProgressVersion);
    WriteStreamInteger(stream, GetItemCount());
    for (const auto& item : items_)
        item->SaveToStream(stream);
    // TestID stands after the items, so a reader has to go through the whole list to reach it.
    WriteStreamInt64(stream, TestID);
}

void TQuestionProgress::LoadFromStream(TInputStream& input)
{
    CheckFormat(input.ReadWord() == kQuestionProgressVersion);
    // CreateItem is called through the object, so a TQuestionSummary fills its list with
    // TQuestionSummaryItem while using this same reader. The minimum size holds for both, since
    // the derived item adds nothing to the stream.
    std::vector<std::unique_ptr<TQuestionProgressItem>> loaded = ReadRecords(
        input, kProgressItemMinSize, "question progress item", [this] { return CreateItem(); });
    const int64_t testID = input.ReadInt64();
    items_ = std::move(loaded);
    TestID = testID;
}

// ---- TQuestionAggregate

float TQuestionAggregate::GetPartCountDone() const
{
    return Ratio(static_cast<double>(CountDone), static_cast<double>(CountTotal));
}

float TQuestionAggregate::GetPartCountRight() const
{
    // CountRight is fractional because answers can be partly right: 10 in total, 8 done and 6.5
    // right give 0.65 here, 0.8 for the part done and 0.15 for the part wrong.
    return Ratio(CountRight, static_cast<double>(CountTotal));
}

float TQuestionAggregate::GetPartCountWrong() const
{
    return Ratio(GetCountWrong(), static_cast<double>(CountTotal));
}

float TQuestionAggregate::GetWeightAverage() const
{
    // Weight per counted answer, not a share, so it may exceed 1: a weight of 30 over a count of
    // 10 gives 3.
    return Ratio(static_cast<double>(WeightTotal), static_cast<double>(CountTotal));
}

float TQuestionAggregate::GetPartWeightDone() const
{
    return Ratio(static_cast<double>(WeightDone), static_cast<double>(WeightTotal));
}

float TQuestionAggregate::GetPartWeightRight() const
{
    return Ratio(WeightRight, static_cast<double>(WeightTotal));
}

float TQuestionAggregate::GetPartWeightWrong() const
{
    // Divides by the whole weight and not by the weight done, so the right and wrong parts add up
    // to the part done.
    return Ratio(GetWeightWrong(), static_cast<double>(WeightTotal));
}

// ---- TQuestionSummary

TQuestionSummaryItem& TQuestionSummary::GetItems(int index) const
{
    // Every item of a summary is made by CreateItem below.
    return static_cast<TQuestionSummaryItem&>(TQuestionProgress::GetItems(index));
}

// GetItems casts to the summary item without a run-time check. This override makes the cast valid
// for items read from a stream; an item passed to AddItem on a summary has to be of that class as
// well.
std::unique_ptr<TQuestionProgressItem> TQuestionSummary::CreateItem() const
{
    return std::make_unique<TQuestionSummaryItem>();
}

// ---- session status

TTestSessionStatus CheckTestSessionStatus(int code)
{
    // The test needs the codes to stay contiguous between the first and the last status. It runs
    // on the int, before the cast to a one-byte enum, where 256 would turn into 0 and pass for
    // tssNotRegistered.
    if (code < tssNotRegistered || code > tssBanned)
        throw Exception(Format("Bad test session status code: %d.", code));
    return static_cast<TTestSessionStatus>(code);
}

TTestSessionStatus DecideTestSessionStatus(const ToxRespondent* respondent, TDateTime serverTime)
{
    // The order of the tests sets the precedence: a banned respondent who has finished is reported
    // as banned, and one who finished before the deadline passed stays finished and does not
    // become timed out.
    if (!respondent)
        return tssNotRegistered;
    if (respondent->Banned)
        return tssBanned;
    if (respondent->Finished)
        return tssFinished;
    // The comparison is strict: at the very moment of the deadline the session is still open,
    // although GetTimeRemaining already gives 0.
    if (respondent->Deadline != 0 && respondent->Deadline < serverTime)
        return tssTimeOut;
    return tssOpen;
}
