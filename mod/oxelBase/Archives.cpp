/*
 * Saves and loads archived works and the source questions kept with them. A work writes its
 * header, users and items into an inner bag, compresses that bag as a whole and stores the result
 * as one binary field. Loading inflates the block under strict size checks, reads everything into
 * locals and swaps them in at the end. Items point to their source question by index into the
 * header's question list, and an item's alterants applied to a clone of that source give the
 * question the respondent saw. A stored question observes the question it owns and passes its
 * changes on as its own.
 */
#include "mod/oxelBase/Archives.h"

#include <algorithm>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelBase/BagCount.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelSystem/AccountNames.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

// Only the two stored object classes are registered here; the loaders below create users and items
// directly by type.
OX_REGISTER_CLASS(ToxArcTest);
OX_REGISTER_CLASS(TStoredQuestion);

namespace {

constexpr uint16_t kArcUserFormat = 1;
constexpr uint16_t kArcItemFormat = 1;
constexpr uint16_t kArcTestFormat = 1;
constexpr uint16_t kStoredQuestionFormat = 1;

// The inner bag's header: magic, an empty format name, the total size.
constexpr int32_t kInnerHeaderSize = 12;
// Limits how far the output string is enlarged ahead of the data that has really arrived.
constexpr int32_t kInflateChunk = 65536;

[[noreturn]] void RaiseDamaged()
{
    throw EDecompressionError("Decompression error.");
}

// Appends exactly count inflated bytes; the string grows as they arrive.
void ReadInflated(TDecompressionStream& inflater, std::string& data, int32_t count)
{
    // A count of 150000 is requested as 65536, 65536 and 18928 bytes when each read is filled.
    while (count > 0) {
        const int32_t chunk = std::min(count, kInflateChunk);
        const size_t at = data.size();
        data.resize(at + static_cast<size_t>(chunk));
        const int32_t n = inflater.Read(data.data() + at, chunk);
        // The stream ended or failed before the promised bytes came, so the block is truncated or
        // corrupt.
        if (n <= 0)
            RaiseDamaged();
        // A read may return less than the chunk. The string is cut back to what came, and the loop
        // asks for the rest.
        data.resize(at + static_cast<size_t>(n));
        count -= n;
    }
}

// The inner bag of a work: inflated up to the size its header declares and no further; the
// compressed data must end exactly there, checksum included, and fill the whole block.
std::string InflateArcData(TStream& packed)
{
    packed.SetPosition(0);
    TDecompressionStream inflater(packed, false);
    std::string data;
    // The header stays at the front of data and the body is appended to it, so the returned string
    // is a complete bag that TBagReader can read from its start.
    ReadInflated(inflater, data, kInnerHeaderSize);
    TFastStringStream header(data);
    const int32_t magic = ReadStreamInteger(header);
    const int32_t nameLength = ReadStreamInteger(header);
    const int32_t totalSize = ReadStreamInteger(header);
    // The name length must be 0 because SaveDataInternal opens the inner bag with an empty format
    // name. The 12-byte header size also depends on that.
    if (magic != kBagMagic || nameLength != 0)
        throw EReadError("Incorrect object data block.");
    // The upper bound keeps header plus body within int32_t: at most 2147483635 + 12 = 2147483647.
    // LoadDataInternal relies on this when it casts the size.
    if (totalSize < 4 || totalSize > 0x7FFFFFFF - kInnerHeaderSize)
        throw EReadError(Format("Read error: bad total size %d.", totalSize));
    ReadInflated(inflater, data, totalSize);
    char extra = 0;
    // Asking for one byte more shows that no output follows the declared size and lets the
    // inflater run on to the end of its stream.
    if (inflater.Read(&extra, 1) != 0 || !inflater.EndReached())
        RaiseDamaged();
    // A position short of the size means there are bytes after the compressed data.
    if (packed.Position() != packed.Size())
        RaiseDamaged();
    return data;
}

}  // namespace

// ---- ToxArcUser

std::string ToxArcUser::GetShortName() const
{
    return GetShortUserName(LastName, FirstName, MiddleName);
}

std::string ToxArcUser::GetFullName() const
{
    return ComposeUserName(LastName, FirstName, MiddleName);
}

void ToxArcUser::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kArcUserFormat);
    writer.WriteSID(SID, "SID");
    writer.WriteString(LastName, "LastName");
    writer.WriteString(FirstName, "FirstName");
    writer.WriteString(MiddleName, "MiddleName");
    writer.WriteSID(GroupSID, "GroupSID");
    writer.WriteString(GroupName, "GroupName");
    writer.WriteBoolean(Finished, "Finished");
    writer.WriteBoolean(Banned, "Banned");
    writer.WriteCardinal(RegIP, "RegIP");
    writer.WriteWord(RegPort, "RegPort");
    writer.WriteDateTime(RegDate, "RegDate");
    writer.WriteCardinal(LastIP, "LastIP");
    writer.WriteWord(LastPort, "LastPort");
    writer.WriteDateTime(LastDate, "LastDate");
    writer.WriteDateTime(Deadline, "Deadline");
    writer.WriteInteger(QuestionOrdinal, "QuestionOrdinal");
    writer.WriteInteger(Color, "Color");
    writer.WriteString(Comment, "Comment");
    writer.WriteInteger(QuestionsTotal, "QuestionsTotal");
    writer.WriteInteger(QuestionsDone, "QuestionsDone");
    writer.WriteInteger(WeightTotal, "WeightTotal");
    writer.WriteInteger(WeightDone, "WeightDone");
    writer.WriteSingle(WeightRight, "WeightRight");
    writer.WriteString(Mark, "Mark");
}

void ToxArcUser::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kArcUserFormat);
    ToxArcUser r;
    r.SID = reader.ReadSID();
    r.LastName = reader.ReadString();
    r.FirstName = reader.ReadString();
    r.MiddleName = reader.ReadString();
    r.GroupSID = reader.ReadSID();
    r.GroupName = reader.ReadString();
    r.Finished = reader.ReadBoolean();
    r.Banned = reader.ReadBoolean();
    r.RegIP = reader.ReadCardinal();
    r.RegPort = reader.ReadWord();
    r.RegDate = reader.ReadDateTime();
    r.LastIP = reader.ReadCardinal();
    r.LastPort = reader.ReadWord();
    r.LastDate = reader.ReadDateTime();
    r.Deadline = reader.ReadDateTime();
    r.QuestionOrdinal = reader.ReadInteger();
    r.Color = reader.ReadInteger();
    r.Comment = reader.ReadString();
    r.QuestionsTotal = reader.ReadInteger();
    r.QuestionsDone = reader.ReadInteger();
    r.WeightTotal = reader.ReadInteger();
    r.WeightDone = reader.ReadInteger();
    r.WeightRight = reader.ReadSingle();
    r.Mark = reader.ReadString();
    // The move below replaces every field, so the two in-memory ones are carried over first;
    // otherwise loading would reset them to 0 and null.
    r.WorkID = WorkID;
    r.Header = Header;
    *this = std::move(r);
}

// ---- ToxArcItem

ToxArcItem::ToxArcItem() : alterants_(std::make_unique<ToxAlterantList>()) {}

ToxArcItem::~ToxArcItem() = default;

// A pointer obtained earlier from Answer() is dead after this call, because the assignment frees
// the old state.
void ToxArcItem::SetAnswer(std::unique_ptr<TQuestionState> state)
{
    answer_ = std::move(state);
}

std::unique_ptr<TQuestion> ToxArcItem::CreateSpawnedQuestion(const TQuestion& source) const
{
    // The alterants work on a clone, so the source stays unchanged and can serve the items of
    // other respondents.
    return alterants_->Apply(source.Clone());
}

void ToxArcItem::Assign(const ToxArcItem& source)
{
    if (&source == this)
        return;
    CloneStorableObject(source, *this);
    // The bag does not carry these three. User is copied as a pointer, so both items refer to the
    // same respondent, who must outlive them.
    UserIndex = source.UserIndex;
    WorkID = source.WorkID;
    User = source.User;
}

// The saved fields only: UserIndex, WorkID and User belong to the holder of the item.
void ToxArcItem::Swap(ToxArcItem& other) noexcept
{
    // A newly saved field must be swapped here too, since LoadData hands over its result through
    // this method alone.
    std::swap(SID, other.SID);
    std::swap(Ordinal, other.Ordinal);
    std::swap(BaseIndex, other.BaseIndex);
    std::swap(PartRight, other.PartRight);
    std::swap(Weight, other.Weight);
    Title.swap(other.Title);
    alterants_.swap(other.alterants_);
    answer_.swap(other.answer_);
}

void ToxArcItem::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kArcItemFormat);
    writer.WriteSID(SID, "SID");
    writer.WriteInteger(Ordinal, "Ordinal");
    writer.WriteInteger(BaseIndex, "BaseIndex");
    writer.WriteStorable(*alterants_, "Alterants");
    // The flag tells the loader whether an answer object follows, as a null answer writes nothing.
    writer.WriteBoolean(answer_ != nullptr, "AnswerPresent");
    if (answer_)
        writer.WriteStorable(*answer_, "Answer");
    writer.WriteSingle(PartRight, "PartRight");
    writer.WriteInteger(Weight, "Weight");
    writer.WriteString(Title, "Title");
}

void ToxArcItem::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kArcItemFormat);
    ToxArcItem read;
    read.SID = reader.ReadSID();
    read.Ordinal = reader.ReadInteger();
    read.BaseIndex = reader.ReadInteger();
    reader.ReadStorable(*read.alterants_);
    // When the flag is false the fresh item's answer stays null, so the swap also removes an
    // answer the target held before.
    if (reader.ReadBoolean())
        read.answer_ = TQuestionState::CreateFromBag(reader);
    read.PartRight = reader.ReadSingle();
    read.Weight = reader.ReadInteger();
    read.Title = reader.ReadString();
    Swap(read);
}

// ---- ToxArcItemKey

void ToxArcItemKey::AssignFromItem(const ToxArcItem& item)
{
    // SID and Ordinal name a slot within one work, and WorkID separates the same slot in different
    // works. WorkID is not stored in the bag, so the holder of the item must have set it before a
    // key is taken. Unlike an index, the key still finds the item after a list is reordered.
    WorkID = item.WorkID;
    SID = item.SID;
    Ordinal = item.Ordinal;
}

bool ToxArcItemKey::Matches(const ToxArcItem& item) const
{
    return item.WorkID == WorkID && item.SID == SID && item.Ordinal == Ordinal;
}

int ToxArcItemKey::IndexInList(const std::vector<std::unique_ptr<ToxArcItem>>& list) const
{
    // A linear scan in which the first match wins; entries must not be null.
    for (size_t i = 0; i < list.size(); ++i)
        if (Matches(*list[i]))
            return static_cast<int>(i);
    return -1;
}

int ToxArcItemKey::IndexInArray(std::span<ToxArcItem* const> items, int highIndex) const
{
    // highIndex is inclusive, so -1 searches nothing and returns -1. The size is cast to int
    // because in an unsigned comparison -1 would become a huge value and trip the assertion.
    OX_ASSERT(highIndex < static_cast<int>(items.size()));
    for (int i = 0; i <= highIndex; ++i)
        if (Matches(*items[static_cast<size_t>(i)]))
            return i;
    return -1;
}

// ---- ToxArcTest

ToxArcTest::ToxArcTest() : header_(std::make_unique<ToxArcHeader>()) {}

ToxArcTest::~ToxArcTest() = default;

void ToxArcTest::SaveDataInternal(TBagWriter& writer) const
{
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kArcTestFormat);

    TFastMemoryStream plain;
    {
        // The writer lives in its own block so that it is committed and gone before plain is
        // compressed. The empty name is what InflateArcData checks for.
        TBagWriter inner(plain, "", writer.PocketFlag());
        inner.WriteStorable(*header_, "Header");
        inner.WriteInteger(static_cast<int32_t>(Users.size()), "UserCount");
        for (size_t i = 0; i < Users.size(); ++i)
            inner.WriteStorable(*Users[i], Format("Users[%zu]", i));
        inner.WriteInteger(static_cast<int32_t>(Items.size()), "ItemCount");
        for (size_t i = 0; i < Items.size(); ++i)
            inner.WriteStorable(*Items[i], Format("Items[%zu]", i));
        inner.Commit();
    }
    TFastMemoryStream packed;
    {
        TCompressionStream deflater(clMax, packed, false, false);
        // The whole of plain is copied by size, so copying has to begin at its first byte.
        plain.SetPosition(0);
        deflater.CopyFrom(plain, plain.Size());
        // Finish completes the compressed stream and must precede the writing of packed;
        // InflateArcData refuses a block whose end is not reached.
        deflater.Finish();
    }
    writer.WriteBinary(packed, "ArcData");
}

void ToxArcTest::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kArcTestFormat);
    TFastMemoryStream packed;
    reader.ReadBinary(packed);
    TFastStringStream plain(InflateArcData(packed));
    const auto plainSize = static_cast<int32_t>(plain.Size());

    TBagReader inner(plain, plainSize);
    // The header is read first because its question list sets the range for each item's BaseIndex:
    // with three question headers, 0 to 2 are accepted.
    ToxArcHeader header;
    inner.ReadStorable(header);
    const int32_t userCount = ReadListCount(inner, "oxArcTest", "user");
    std::vector<std::unique_ptr<ToxArcUser>> users;
    for (int32_t i = 0; i < userCount; ++i) {
        auto user = std::make_unique<ToxArcUser>();
        inner.ReadStorable(*user);
        users.push_back(std::move(user));
    }
    const int32_t itemCount = ReadListCount(inner, "oxArcTest", "item");
    const auto questionCount = static_cast<int32_t>(header.QuestionHeaders.size());
    std::vector<std::unique_ptr<ToxArcItem>> items;
    for (int32_t i = 0; i < itemCount; ++i) {
        auto item = std::make_unique<ToxArcItem>();
        inner.ReadStorable(*item);
        // Viewers index the question headers and stored questions by it.
        if (item->BaseIndex < 0 || item->BaseIndex >= questionCount)
            throw EReadError(Format("oxArcTest: Bad base index %d of item %d (count = %d).",
                                    item->BaseIndex, i, questionCount));
        items.push_back(std::move(item));
    }
    // Commit stands before the swaps, so if it throws, the header, users and items are still the
    // old ones.
    inner.Commit();

    // The contents are swapped rather than the object, so pointers to this header stay valid and
    // its WorkID and WorkTitle survive. The old users and items are freed on return, and pointers
    // to them end there.
    header_->Swap(header);
    Users.swap(users);
    Items.swap(items);
}

// ---- TStoredQuestion

TStoredQuestion::TStoredQuestion() = default;

TStoredQuestion::~TStoredQuestion()
{
    // question_ is destroyed after this body, so the observer is removed while both objects still
    // exist.
    if (question_)
        question_->RemoveObserver(*this);
}

void TStoredQuestion::SetQuestion(std::unique_ptr<TQuestion> question)
{
    // Detaching must come before the assignment, which frees the old question. Changed() then runs
    // once, also when the new question is null.
    if (question_)
        question_->RemoveObserver(*this);
    question_ = std::move(question);
    if (question_)
        question_->AddObserver(*this);
    Changed();
}

void TStoredQuestion::OnNotify(TObject& /*root*/)
{
    // An edit inside the question counts as a change of the stored object that holds it.
    Changed();
}

void TStoredQuestion::SaveDataInternal(TBagWriter& writer) const
{
    OX_ASSERT(question_ != nullptr);
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kStoredQuestionFormat);
    writer.WriteStorable(*question_, "Question");
}

void TStoredQuestion::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kStoredQuestionFormat);
    // The question is fully read before SetQuestion starts, so a throw keeps the previous one.
    // Going through SetQuestion also sets up the observer and reports the change.
    SetQuestion(reader.ReadPolymorphic<TQuestion>());
}
