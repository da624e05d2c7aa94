/*
 * Stores search conditions on questions in bags and decides them by handing a question to verifier
 * objects found through the class registry. Matches asks VerifiersFor for the chain that fits the
 * question's class, runs it and gathers markers; the chains are cached in the predicate under its
 * lock. SaveData and LoadData run a virtual internal pair, in which a class lets its parent go
 * first and then handles its own format number and fields, so both sides must keep the same order.
 * Trees own their children and store them recursively. Separately, TSearchHelper turns text hits
 * in a paper into markers with snippets.
 */
#include "mod/oxelBase/QuestionPredicates.h"

#include <algorithm>

#include "mod/oxelBase/LabelExpressions.h"
#include "mod/oxelBase/Question.h"
#include "mod/paper/Paper.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

// Registration lets CreateInstanceOf build a predicate from its name. TCompositeQuestionPredicate
// has no entry, being only the base of TAndOrQuestionPredicate.
OX_REGISTER_CLASS(TTrueQuestionPredicate);
OX_REGISTER_CLASS(TProblemQuestionPredicate);
OX_REGISTER_CLASS(TEnabledQuestionPredicate);
OX_REGISTER_CLASS(TDisabledQuestionPredicate);
OX_REGISTER_CLASS(TWeightQuestionPredicate);
OX_REGISTER_CLASS(TTypeQuestionPredicate);
OX_REGISTER_CLASS(TModifierQuestionPredicate);
OX_REGISTER_CLASS(TTagQuestionPredicate);
OX_REGISTER_CLASS(TTextQuestionPredicate);
OX_REGISTER_CLASS(TLabelQuestionPredicate);
OX_REGISTER_CLASS(TAndOrQuestionPredicate);

namespace {

// Every level of every predicate writes format 1.
constexpr uint16_t kPredicateFormat = 1;

// Called once per class level, so a stored predicate is refused if any one of its levels has a
// format above 1.
void ReadLevelFormat(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kPredicateFormat);
}

// Zero passes; -1 for MinWeight throws "QuestionPredicate: Invalid MinWeight: -1.". The name in
// what serves only the message.
int32_t ReadNonNegative(TBagReader& reader, const char* what)
{
    const int32_t value = reader.ReadInteger();
    if (value < 0)
        throw EReadError(Format("QuestionPredicate: Invalid %s: %d.", what, value));
    return value;
}

}  // namespace

// ---- TQuestionPredicate

TQuestionPredicate::TQuestionPredicate() = default;

TQuestionPredicate::~TQuestionPredicate() = default;

// This method and LoadData are final, so a subclass can extend the stored layout only through the
// internal pair.
void TQuestionPredicate::SaveData(TBagWriter& writer) const
{
    SaveDataInternal(writer);
}

void TQuestionPredicate::LoadData(TBagReader& reader)
{
    LoadDataInternal(reader);
}

void TQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    writer.WriteFormat(kPredicateFormat);
}

void TQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    ReadLevelFormat(reader);
}

void TQuestionPredicate::Initialize() {}

// The copy constructor is deleted, so copies go through the storable interface. The verifier
// caches are not part of the saved data; a clone collects its own.
std::unique_ptr<TQuestionPredicate> TQuestionPredicate::Clone() const
{
    return CloneStorable(*this);
}

std::unique_ptr<TQuestionPredicate> TQuestionPredicate::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<TQuestionPredicate>(name);
}

// A class that is not registered and one registered without the predicate category both give an
// empty title.
std::string TQuestionPredicate::GetTitle(const TMetaClass& cls)
{
    const TClassDescriptor* descriptor = ClassRegistry().GetClass(NiceClassName(cls));
    if (!descriptor)
        return {};
    const TCategoryDescriptor* category = descriptor->LookupCategory(kQuestionPredicateCategory);
    return category ? category->ValueOf("Title") : std::string();
}

// The returned reference outlives the lock: map nodes do not move when others are inserted, and a
// chain is neither changed nor erased once stored. Its raw pointers stay good because verifiers_
// is filled once, before the first chain is built.
const TQuestionPredicate::TVerifierChain&
TQuestionPredicate::VerifiersFor(const TMetaClass& questionClass) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!collected_) {
        const std::string ownName = NiceClassName(ClassType());
        std::vector<const TClassDescriptor*> descriptors;
        ClassRegistry().GetClassesFromCategory(kQuestionPredicateVerifierCategory, descriptors);
        // Built in a local list so that an exception while creating a verifier leaves collected_
        // false and the next call starts over.
        std::vector<TVerifierEntry> found;
        for (const TClassDescriptor* descriptor : descriptors) {
            const TCategoryDescriptor& category =
                descriptor->FindCategory(kQuestionPredicateVerifierCategory);
            // Only the predicate's exact class counts here, ignoring case; unlike for questions,
            // verifiers of its ancestor classes are not picked up.
            if (!AnsiSameText(category.ValueOf("PredicateClass"), ownName))
                continue;
            found.push_back(
                {category.ValueOf("QuestionClass"),
                 ClassRegistry().CreateObject<TQuestionPredicateVerifier>(descriptor->Name())});
        }
        verifiers_ = std::move(found);
        collected_ = true;
    }
    auto known = chains_.find(&questionClass);
    if (known != chains_.end())
        return known->second;

    // The registry names from Question down to the question's own class.
    std::vector<std::string> names;
    const TMetaClass* cls = &questionClass;
    for (; cls; cls = cls->ClassParent()) {
        names.push_back(NiceClassName(*cls));
        if (cls->SameClass(TQuestion::StaticClass()))
            break;
    }
    OX_ASSERT(cls != nullptr);  // the class descends from TQuestion
    TVerifierChain chain;
    // The names were gathered from the question's class upwards, so they are walked backwards. For
    // a class X whose parent is Question, names holds X, Question, and the verifiers for Question
    // enter the chain before those for X.
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        for (const TVerifierEntry& entry : verifiers_)
            if (AnsiSameText(entry.QuestionClass, *name))
                chain.push_back(entry.Verifier.get());
    // An empty chain is cached too; Matches then returns false for that question class.
    return chains_.emplace(&questionClass, std::move(chain)).first->second;
}

// The loop does not stop at the first verifier that holds, since later ones may add markers of
// their own. The lock is already released while verifiers run, so a verifier may call Matches
// again, even on this predicate.
bool TQuestionPredicate::Matches(const TQuestion& question, TQuestionMarkerList& markers) const
{
    CheckStackDepth();
    bool result = false;
    for (const TQuestionPredicateVerifier* verifier : VerifiersFor(question.ClassType())) {
        const size_t before = markers.size();
        if (verifier->Verify(question, *this, markers)) {
            OX_ASSERT(markers.size() >= before);
            result = true;
        } else {
            // A verifier that fails must leave the list at its old length, or the caller would get
            // markers for a condition that did not hold.
            OX_ASSERT(markers.size() == before);
        }
    }
    return result;
}

// ---- leaf predicates without fields

void TTrueQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    // A level without fields still writes its format number. LoadDataInternal reads one number per
    // level, so dropping it on one side would shift everything that follows.
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
}

void TTrueQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
}

void TProblemQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
}

void TProblemQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
}

void TEnabledQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
}

void TEnabledQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
}

void TDisabledQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
}

void TDisabledQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
}

// ---- TWeightQuestionPredicate

void TWeightQuestionPredicate::SetMinWeight(int32_t value)
{
    OX_ASSERT(value >= 0);
    minWeight_ = value;
}

void TWeightQuestionPredicate::SetMaxWeight(int32_t value)
{
    OX_ASSERT(value >= 0);
    maxWeight_ = value;
}

// A newly constructed predicate has the range 0 to 0; this call gives it a useful one.
void TWeightQuestionPredicate::Initialize()
{
    minWeight_ = 1;
    maxWeight_ = TQuestion::GetMaxPoints();
}

void TWeightQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteInteger(minWeight_, "MinWeight");
    writer.WriteInteger(maxWeight_, "MaxWeight");
}

void TWeightQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
    // Both values go through locals, so a bad MaxWeight does not leave a new minimum beside the
    // old maximum.
    const int32_t minWeight = ReadNonNegative(reader, "MinWeight");
    const int32_t maxWeight = ReadNonNegative(reader, "MaxWeight");
    minWeight_ = minWeight;
    maxWeight_ = maxWeight;
}

// ---- TTypeQuestionPredicate, TModifierQuestionPredicate, TTextQuestionPredicate

void TTypeQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteString(questionClassName_, "QuestionClassName");
}

void TTypeQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
    // With a single field no local is needed: if the read throws, the old name is still in place.
    questionClassName_ = reader.ReadString();
}

void TModifierQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteString(modifierClassName_, "ModifierClassName");
}

void TModifierQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
    modifierClassName_ = reader.ReadString();
}

void TTextQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteString(text_, "Text");
}

void TTextQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
    text_ = reader.ReadString();
}

// ---- TTagQuestionPredicate

void TTagQuestionPredicate::SetTag(int64_t value)
{
    OX_ASSERT(value >= 0);
    tag_ = value;
}

void TTagQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteInt64(tag_, "Tag");
}

void TTagQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
    const int64_t tag = reader.ReadInt64();
    // The setter treats a negative tag as an internal error, while one in stored data is a read
    // error. The cast matches %lld on platforms where int64_t is long.
    if (tag < 0)
        throw EReadError(
            Format("QuestionPredicate: Invalid Tag: %lld.", static_cast<long long>(tag)));
    tag_ = tag;
}

// ---- TLabelQuestionPredicate

TLabelQuestionPredicate::TLabelQuestionPredicate()
    : expression_(std::make_unique<TLabelExpression>())
{}

// Defined here because the header only forward-declares TLabelExpression, and unique_ptr needs the
// complete type to delete it.
TLabelQuestionPredicate::~TLabelQuestionPredicate() = default;

void TLabelQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteStorable(*expression_, "Expression");
}

void TLabelQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
    // The old expression is replaced only after the new one was read in full, so expression_ is
    // never null. References taken from GetExpression before a successful load are invalid
    // afterwards.
    auto expression = std::make_unique<TLabelExpression>();
    reader.ReadStorable(*expression);
    expression_ = std::move(expression);
}

// ---- TCompositeQuestionPredicate

void TCompositeQuestionPredicate::CheckIndex(int index) const
{
    OX_ASSERT(index >= 0 && index < GetPredicateCount());
}

// The returned reference survives later additions, as the vector moves only the owning pointers.
// It ends when the child is deleted, cleared or replaced by a load.
TQuestionPredicate& TCompositeQuestionPredicate::Add(std::unique_ptr<TQuestionPredicate> predicate)
{
    OX_ASSERT(predicate != nullptr);
    predicates_.push_back(std::move(predicate));
    return *predicates_.back();
}

void TCompositeQuestionPredicate::Clear()
{
    predicates_.clear();
}

// Looks at direct children only; a match deeper in a nested tree is not found.
bool TCompositeQuestionPredicate::ContainsClass(const TMetaClass& cls) const
{
    return std::any_of(predicates_.begin(), predicates_.end(),
                       [&cls](const auto& child) { return child->ClassType().SameClass(cls); });
}

// Destroys the child and moves the later ones down by one index.
void TCompositeQuestionPredicate::Delete(int index)
{
    CheckIndex(index);
    predicates_.erase(predicates_.begin() + index);
}

TQuestionPredicate& TCompositeQuestionPredicate::GetPredicates(int index) const
{
    CheckIndex(index);
    return *predicates_[static_cast<size_t>(index)];
}

// The swap cannot throw, which lets TAndOrQuestionPredicate use it to restore children while
// handling an exception.
std::vector<std::unique_ptr<TQuestionPredicate>> TCompositeQuestionPredicate::ExchangePredicates(
    std::vector<std::unique_ptr<TQuestionPredicate>> list)
{
    predicates_.swap(list);
    return list;
}

void TCompositeQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    // Children may be trees themselves, so saving recurses once per nesting level; loading checks
    // the depth for the same reason.
    CheckStackDepth();
    TQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteInteger(GetPredicateCount(), "PredicateCount");
    for (size_t i = 0; i < predicates_.size(); ++i)
        writer.WriteStorable(*predicates_[i], Format("Predicates[%zu]", i));
}

void TCompositeQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    CheckStackDepth();
    TQuestionPredicate::LoadDataInternal(reader);
    ReadLevelFormat(reader);
    const int32_t count = ReadNonNegative(reader, "PredicateCount");
    // Nothing is reserved for the count: each child's bag must be there to be read.
    std::vector<std::unique_ptr<TQuestionPredicate>> children;
    // The concrete class of a child is known only from its bag, hence the polymorphic read. A
    // count of 0 gives an empty list.
    for (int32_t i = 0; i < count; ++i)
        children.push_back(reader.ReadPolymorphic<TQuestionPredicate>());
    predicates_ = std::move(children);
}

// ---- TAndOrQuestionPredicate

void TAndOrQuestionPredicate::Initialize()
{
    isAnd_ = true;
    Add(std::make_unique<TTextQuestionPredicate>());
}

void TAndOrQuestionPredicate::SaveDataInternal(TBagWriter& writer) const
{
    TCompositeQuestionPredicate::SaveDataInternal(writer);
    writer.WriteFormat(kPredicateFormat);
    writer.WriteBoolean(isAnd_, "IsAnd");
}

void TAndOrQuestionPredicate::LoadDataInternal(TBagReader& reader)
{
    // The children come before this level's fields: a refused bag gets the old ones back.
    std::vector<std::unique_ptr<TQuestionPredicate>> previous = ExchangePredicates({});
    try {
        TCompositeQuestionPredicate::LoadDataInternal(reader);
        ReadLevelFormat(reader);
        // Read last, so a failure anywhere leaves isAnd_ as it was and only the children need
        // restoring.
        isAnd_ = reader.ReadBoolean();
    } catch (...) {
        ExchangePredicates(std::move(previous));
        throw;
    }
}

// ---- TSearchHelper

void TSearchHelper::FindHits(const TPaper& paper, const std::string& text,
                             TSpotQuestionMarkerList& hits)
{
    std::vector<int> positions;
    paper.FindText(text, positions);
    if (positions.empty())
        return;
    // Snippets are cut and measured in characters, so the content is held one per position.
    const std::u32string content = Utf8ToU32(paper.GetText());
    const int64_t length = static_cast<int64_t>(content.size());
    const int64_t t = static_cast<int64_t>(Utf8Length(text));
    // 1-based, as the snippet rules count.
    auto isBlank = [&content](int64_t i) { return content[static_cast<size_t>(i - 1)] == U' '; };
    for (const int a : positions) {
        const int64_t s = static_cast<int64_t>(a) + 1;
        int64_t f = s;
        int64_t n = t;
        // The context is split evenly around the hit. With t = 4, h is 48; a hit at s = 200 in a
        // long text gives f = 152 and n = 100, covering 152 to 251. Near the start f stops at 1
        // and the window reaches further right instead. Hits of 100 characters or more get no
        // context.
        if (t <= 99) {
            const int64_t h = (100 - t) / 2;
            f = std::max<int64_t>(s - h, 1);
            n = std::min<int64_t>(t + 2 * h, length - f + 1);
            // Whole words: widen to the blank before the first word and after the last one.
            if (!isBlank(f))
                while (f > 1 && !isBlank(f - 1)) {
                    // Moving the start left lengthens the snippet by the same amount, so its end
                    // stays where it was.
                    --f;
                    ++n;
                }
            if (n > 0 && !isBlank(f + n - 1))
                while (f + n - 1 < length && !isBlank(f + n))
                    ++n;
        }
        n = std::clamp<int64_t>(n, 0, length - f + 1);
        std::string snippet;
        if (f > 1)
            snippet = "...";
        snippet += U32ToUtf8(std::u32string_view(content).substr(static_cast<size_t>(f - 1),
                                                                 static_cast<size_t>(n)));
        if (f + n - 1 < length)
            snippet += "...";
        auto hit = std::make_unique<TSpotQuestionMarker>(std::move(snippet));
        // The match start counts from 1 within the snippet, including a leading "...": s = 200 and
        // f = 152 give 200 - 152 + 1 + 3 = 52. The spot start below counts from 0 in the paper's
        // text.
        hit->SetMatchStart(static_cast<int32_t>(s - f + 1 + (f > 1 ? 3 : 0)));
        hit->SetMatchLength(static_cast<int32_t>(t));
        hit->SetSpotStart(a);
        hit->SetSpotLength(static_cast<int32_t>(t));
        hits.push_back(std::move(hit));
    }
}

// The caller makes the marker, so it may be of a derived class; the hit itself is left unchanged.
void TSearchHelper::CopyHit(std::unique_ptr<TSpotQuestionMarker> marker,
                            const TSpotQuestionMarker& hit, TQuestionMarkerList& markers)
{
    OX_ASSERT(marker != nullptr);
    marker->SetText(hit.GetText());
    marker->SetMatchStart(hit.GetMatchStart());
    marker->SetMatchLength(hit.GetMatchLength());
    marker->SetSpotStart(hit.GetSpotStart());
    marker->SetSpotLength(hit.GetSpotLength());
    markers.push_back(std::move(marker));
}
