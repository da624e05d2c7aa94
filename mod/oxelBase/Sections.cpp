/*
 * Implements the tree of sections, where each section owns its questions, its subsections and its
 * modifiers. News travels upward on three paths: content changes through OnNotify, structure
 * changes through a separate aspect and its observer, and additions through the listener calls.
 * Every edit of the lists links or unlinks the element, then reports both a content and a
 * structure change inside a modify block. A structure change also drops the cached flat question
 * lists from that section up to the root. Recursive walks and notifications check the stack depth,
 * since their depth follows that of the tree.
 */
#include "mod/oxelBase/Sections.h"

#include <algorithm>

#include "mod/oxelBase/CommonTestInfo.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Threads.h"

OX_REGISTER_CLASS(ToxSection);

namespace {

// 2: modifiers.
constexpr uint16_t kSectionFormat = 2;

// newIndex is the item's place in the finished list, as the item is taken out before it is put
// back. With A B C D, moving 0 to 2 leaves B C D and then gives B C A D; moving 3 to 1 gives A D B
// C. The erase keeps the capacity, so the insert need not allocate while the item is out of the
// list. The callers check both indices.
template <class T>
void MoveItem(std::vector<std::unique_ptr<T>>& list, int curIndex, int newIndex)
{
    if (curIndex == newIndex)
        return;
    std::unique_ptr<T> item = std::move(list[static_cast<size_t>(curIndex)]);
    list.erase(list.begin() + curIndex);
    list.insert(list.begin() + newIndex, std::move(item));
}

// Room for one more item before an add links it, so the push cannot fail after the link;
// the list grows by doubling, as push_back would, not by one slot a time.
template <class T>
void ReserveOneMore(std::vector<T>& list)
{
    // An empty list gets 8 slots, a full one of 8 grows to 16, and a list with a free slot is left
    // alone.
    if (list.size() == list.capacity())
        list.reserve(std::max<size_t>(8, 2 * list.size()));
}

void CollectSectionInfo(const ToxSection& section, int32_t parentIndex, TCommonTestInfo& info)
{
    CheckStackDepth();
    // The section is entered before its questions and subsections because they refer to it by this
    // index.
    const int32_t index = info.AddSection(section.GetName(), parentIndex);
    for (int i = 0; i < section.GetQuestionCount(); ++i) {
        const TQuestion& q = section.GetQuestions(i);
        info.AddQuestion(index, NiceClassName(q.ClassType()),
                         TQuestion::GetKindValue(q.ClassType(), "TypeLabel"), q.GetTag());
    }
    for (int i = 0; i < section.GetSectionCount(); ++i)
        CollectSectionInfo(section.GetSections(i), index, info);
}

}  // namespace

ToxSection::ToxSection()
    : structure_(std::make_unique<TAspectController>(static_cast<TVersionManager&>(*this))),
      structureObserver_(*this), modifiers_(std::make_unique<ToxModifierList>())
{
    // A change in the modifiers thus arrives at OnNotify as a content change; the structure aspect
    // and the flat lists are not touched.
    modifiers_->AddObserver(*this);
}

ToxSection::~ToxSection()
{
    // Iteratively, so that a very deep tree does not exhaust the stack: every section below is
    // detached from its parent and freed once it has no children left.
    std::vector<std::unique_ptr<ToxSection>> pending = std::move(sections_);
    sections_.clear();
    for (auto& child : pending)
        child->parent_ = nullptr;
    while (!pending.empty()) {
        // Take a root with A (holding A1 and A2) and B: B is taken from the end and freed, then A
        // hands A1 and A2 to the pending list and is freed with no children. Each nested
        // destructor therefore finds nothing to descend into.
        std::unique_ptr<ToxSection> s = std::move(pending.back());
        pending.pop_back();
        for (auto& child : s->sections_) {
            child->parent_ = nullptr;
            pending.push_back(std::move(child));
        }
        s->sections_.clear();
    }
}

// ---- notification

void ToxSection::OnNotify(TObject& /*root*/)
{
    // A notification climbs one section per nested call, so a deep tree uses stack here as well.
    CheckStackDepth();
    Changed();
}

void ToxSection::TStructureObserver::OnNotify(TObject& /*root*/)
{
    CheckStackDepth();
    // A structure change of a child counts as one of the owner, and the call goes on from there up
    // to the root.
    owner_.StructureChanged();
}

void ToxSection::StructureChanged()
{
    // The lists above are dropped at once, also while a modify block holds back the
    // notification of the structure aspect.
    for (const ToxSection* s = this; s; s = s->parent_)
        s->flat_.reset();
    // The observer that the parent attached to this aspect answers by calling StructureChanged on
    // the parent.
    structure_->Changed();
}

void ToxSection::AddListener(ISectionListener& listener)
{
    // The listener is not owned and must be removed before it is destroyed. One added twice is
    // called twice.
    listeners_.push_back(&listener);
}

void ToxSection::RemoveListener(ISectionListener& listener)
{
    // Removes one registration; a listener that is not in the list is ignored.
    const auto it = std::find(listeners_.begin(), listeners_.end(), &listener);
    if (it != listeners_.end())
        listeners_.erase(it);
}

void ToxSection::SectionAdded(ToxSection& section, ToxSection& parent)
{
    CheckStackDepth();
    // Iterating over a copy lets a listener add or remove listeners during the call. One removed
    // midway is still called this time, and one added midway is not. The parent section is itself
    // a listener of its child, so the event goes on up to the root.
    const std::vector<ISectionListener*> snapshot = listeners_;
    for (ISectionListener* listener : snapshot)
        listener->SectionAdded(section, parent);
}

void ToxSection::QuestionAdded(TQuestion& question, ToxSection& section)
{
    CheckStackDepth();
    const std::vector<ISectionListener*> snapshot = listeners_;
    for (ISectionListener* listener : snapshot)
        listener->QuestionAdded(question, section);
}

// ---- name

void ToxSection::SetName(const std::string& name)
{
    if (name == name_)
        return;
    name_ = name;
    Changed();
}

std::string ToxSection::GetFriendlyName(std::string_view name)
{
    // The placeholder is only returned for an unnamed section; the stored name stays empty.
    return name.empty() ? std::string("<безымянный>") : std::string(name);
}

// ---- building

TQuestion& ToxSection::AddQuestion(std::unique_ptr<TQuestion> question)
{
    OX_ASSERT(question != nullptr);
    // The argument points to an object that another unique_ptr already owns. It has to be released
    // before the throw, or unwinding would free the question while its section still holds it.
    if (question->GetSectionLink() != nullptr) {
        question.release();  // it belongs to its section
        throw Exception("Can't add question to section: this question is already contained in "
                        "some section.");
    }
    TModifyBlock block(*this);
    TQuestion& q = *question;
    ReserveOneMore(questions_);
    // The links are set before the push and after the reservation, so no step between linking and
    // owning can fail for want of memory.
    q.AddObserver(*this);
    q.SetSection(this);
    questions_.push_back(std::move(question));
    try {
        // Listeners run when the question is already in place. If one throws, the question stays
        // in the section, so the changes are still reported before the exception goes on.
        QuestionAdded(q, *this);
    } catch (...) {
        Changed();
        StructureChanged();
        throw;
    }
    Changed();
    StructureChanged();
    return q;
}

ToxSection& ToxSection::AddSection(std::unique_ptr<ToxSection> section)
{
    OX_ASSERT(section != nullptr);
    if (section->parent_ != nullptr) {
        section.release();  // it belongs to its parent
        throw Exception("Section already has parent.");
    }
    // Walks from this section to the root, as adding an ancestor would close the tree into a ring
    // with no owner outside. A section with a parent was refused above, so a match can only be the
    // root: with R over A over B, adding R to B is found at the third step.
    for (const ToxSection* s = this; s; s = s->parent_)
        if (s == section.get()) {
            section.release();  // the tree it heads owns this section
            throw Exception("Can't add a section to itself or to a section below it.");
        }
    TModifyBlock block(*this);
    ToxSection& child = *section;
    ReserveOneMore(sections_);
    // Linked first, as a question is: the slot is reserved, so the push that follows cannot fail.
    LinkChild(child);
    sections_.push_back(std::move(section));
    try {
        SectionAdded(child, *this);
    } catch (...) {
        Changed();
        StructureChanged();
        throw;
    }
    Changed();
    StructureChanged();
    return child;
}

// Sets up all the paths from child to parent. Unlink must undo each of them, or an extracted
// section would go on reporting to its former parent.
void ToxSection::LinkChild(ToxSection& child)
{
    child.AddObserver(*this);
    child.structure_->AddObserver(structureObserver_);
    child.AddListener(*this);
    child.parent_ = this;
}

void ToxSection::Unlink(ToxSection& child)
{
    child.RemoveObserver(*this);
    child.structure_->RemoveObserver(structureObserver_);
    child.RemoveListener(*this);
    child.parent_ = nullptr;
}

void ToxSection::Unlink(TQuestion& question)
{
    // Clearing the section link is also what lets AddQuestion accept the question again elsewhere.
    question.RemoveObserver(*this);
    question.SetSection(nullptr);
}

template <class T>
std::unique_ptr<T> ToxSection::Extract(std::vector<std::unique_ptr<T>>& list, T& element,
                                       const char* what)
{
    // The element is sought by address among the direct children only. One found deeper or not at
    // all is refused before anything has changed.
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const std::unique_ptr<T>& p) { return p.get() == &element; });
    if (it == list.end())
        throw Exception(
            Format("Can't extract a %s which is not contained in the given section.", what));
    TModifyBlock block(*this);
    // Ownership is taken out first; otherwise the erase would free the element.
    std::unique_ptr<T> result = std::move(*it);
    list.erase(it);
    // The type of the element picks the overload of Unlink. An extracted section keeps its own
    // subtree, and the flat list cached in it stays valid.
    Unlink(*result);
    Changed();
    StructureChanged();
    return result;
}

std::unique_ptr<TQuestion> ToxSection::ExtractQuestion(TQuestion& question)
{
    return Extract(questions_, question, "question");
}

std::unique_ptr<ToxSection> ToxSection::ExtractSection(ToxSection& section)
{
    return Extract(sections_, section, "section");
}

void ToxSection::RemoveQuestion(TQuestion& question)
{
    // A question that is not directly in this section is ignored, where ExtractQuestion would
    // raise.
    if (IndexOfQuestion(&question) >= 0)
        ExtractQuestion(question);  // the result is freed here
}

void ToxSection::RemoveSection(ToxSection& section)
{
    // The block joins the notification from ExtractSection with the one below, which goes out even
    // when the section was not found.
    TModifyBlock block(*this);
    const int index = IndexOfSection(&section);
    if (index >= 0)
        ExtractSection(section);
    Changed();
    StructureChanged();
}

void ToxSection::DeleteQuestion(int index)
{
    CheckQuestionIndex(index);
    // The returned pointer is dropped at once, which frees the question; references to it end
    // here.
    ExtractQuestion(*questions_[static_cast<size_t>(index)]);
}

void ToxSection::DeleteSection(int index)
{
    CheckSectionIndex(index);
    ExtractSection(*sections_[static_cast<size_t>(index)]);
}

void ToxSection::MoveQuestion(int curIndex, int newIndex)
{
    CheckQuestionIndex(curIndex);
    CheckQuestionIndex(newIndex);
    TModifyBlock block(*this);
    // Equal indices leave the list as it is, but the notifications below still go out.
    MoveItem(questions_, curIndex, newIndex);
    Changed();
    StructureChanged();
}

void ToxSection::MoveSection(int curIndex, int newIndex)
{
    CheckSectionIndex(curIndex);
    CheckSectionIndex(newIndex);
    TModifyBlock block(*this);
    MoveItem(sections_, curIndex, newIndex);
    Changed();
    StructureChanged();
}

// ---- access

void ToxSection::CheckQuestionIndex(int index) const
{
    if (index < 0 || index >= GetQuestionCount())
        throw Exception(Format("Bad question index %d (count=%d).", index, GetQuestionCount()));
}

void ToxSection::CheckSectionIndex(int index) const
{
    if (index < 0 || index >= GetSectionCount())
        throw Exception(Format("Bad section index %d (count=%d).", index, GetSectionCount()));
}

TQuestion& ToxSection::GetQuestions(int index) const
{
    CheckQuestionIndex(index);
    return *questions_[static_cast<size_t>(index)];
}

int ToxSection::IndexOfQuestion(const TQuestion* question) const
{
    // Compared by address, among the section's own questions only; null gives -1, since
    // AddQuestion refuses null.
    for (size_t i = 0; i < questions_.size(); ++i)
        if (questions_[i].get() == question)
            return static_cast<int>(i);
    return -1;
}

ToxSection& ToxSection::GetSections(int index) const
{
    CheckSectionIndex(index);
    return *sections_[static_cast<size_t>(index)];
}

int ToxSection::IndexOfSection(const ToxSection* section) const
{
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].get() == section)
            return static_cast<int>(i);
    return -1;
}

// ---- flat order

const std::vector<TQuestion*>& ToxSection::Flat() const
{
    // Filled on first use and kept until StructureChanged resets it, so a reference to the list
    // must not be held across an edit of the tree. The method is const, yet the first call after
    // an edit writes the cache.
    if (!flat_) {
        CheckStackDepth();
        // Built aside, so that a failure leaves no partial list.
        auto list = std::make_unique<std::vector<TQuestion*>>();
        // Own questions come before those of the subsections: a root with q1, a child with q2 and
        // q3 and a second child with q4 gives q1 q2 q3 q4.
        for (const auto& q : questions_)
            list->push_back(q.get());
        for (const auto& child : sections_) {
            // Children keep their own lists, so after an edit only the sections on the path to the
            // root are rebuilt, and untouched branches are copied from their cache.
            const std::vector<TQuestion*>& sub = child->Flat();
            list->insert(list->end(), sub.begin(), sub.end());
        }
        flat_ = std::move(list);
    }
    return *flat_;
}

int ToxSection::GetFlatQuestionCount() const
{
    return static_cast<int>(Flat().size());
}

TQuestion& ToxSection::GetFlatQuestions(int index) const
{
    const std::vector<TQuestion*>& flat = Flat();
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<size_t>(index) >= flat.size())
        throw Exception(
            Format("Bad flat question index %d (count=%d).", index, static_cast<int>(flat.size())));
    return *flat[static_cast<size_t>(index)];
}

int ToxSection::IndexOfFlatQuestion(const TQuestion* question) const
{
    const std::vector<TQuestion*>& flat = Flat();
    const auto it = std::find(flat.begin(), flat.end(), question);
    return it == flat.end() ? -1 : static_cast<int>(it - flat.begin());
}

TQuestion* ToxSection::FindQuestionByTag(int64_t tag, bool recursive) const
{
    CheckStackDepth();
    // Own questions are tried before the subsections, so among equal tags the first in flat order
    // is returned.
    for (const auto& q : questions_)
        if (q->GetTag() == tag)
            return q.get();
    if (recursive)
        for (const auto& child : sections_)
            if (TQuestion* q = child->FindQuestionByTag(tag, true))
                return q;
    return nullptr;
}

void ToxSection::CollectQuestions(std::vector<TQuestion*>& list) const
{
    CheckStackDepth();
    // Gives the order of Flat without filling any cache, and appends to what the list already
    // holds.
    for (const auto& q : questions_)
        list.push_back(q.get());
    for (const auto& child : sections_)
        child->CollectQuestions(list);
}

void ToxSection::CollectSections(std::vector<ToxSection*>& list, bool includeSelf)
{
    CheckStackDepth();
    // includeSelf matters for the starting section only; the recursion passes true, so every
    // section below is listed, each parent ahead of its children.
    if (includeSelf)
        list.push_back(this);
    for (const auto& child : sections_)
        child->CollectSections(list, true);
}

void ToxSection::CollectSections(std::vector<const ToxSection*>& list, bool includeSelf) const
{
    CheckStackDepth();
    if (includeSelf)
        list.push_back(this);
    for (const auto& child : sections_)
        static_cast<const ToxSection&>(*child).CollectSections(list, true);
}

void ToxSection::ClearSourceData()
{
    CheckStackDepth();
    // Holds back this section's notification until the whole subtree has been cleared.
    TModifyBlock block(*this);
    modifiers_->ClearSourceData();
    for (const auto& q : questions_)
        q->ClearSourceData();
    for (const auto& child : sections_)
        child->ClearSourceData();
}

std::unique_ptr<TCommonTestInfo> ToxSection::CreateCommonTestInfo() const
{
    auto info = std::make_unique<TCommonTestInfo>();
    // -1 marks the starting section as having no parent in the result, even when it has one in the
    // tree.
    CollectSectionInfo(*this, -1, *info);
    return info;
}

// ---- bag

void ToxSection::SaveData(TBagWriter& writer) const
{
    CheckStackDepth();
    writer.WriteFormat(kSectionFormat);
    writer.WriteString(name_, "Name");
    // Subsections go before questions and modifiers come last; LoadData reads in the same order.
    writer.WriteInteger(GetSectionCount(), "SectionCount");
    for (int i = 0; i < GetSectionCount(); ++i) {
        const ToxSection& child = *sections_[static_cast<size_t>(i)];
        std::unique_ptr<TBagWriter> nested =
            writer.WriteObject(NiceClassName(child.ClassType()), Format("Sections[%d]", i));
        child.SaveData(*nested);
        nested->Commit();
    }
    writer.WriteInteger(GetQuestionCount(), "QuestionCount");
    for (int i = 0; i < GetQuestionCount(); ++i) {
        const TQuestion& q = *questions_[static_cast<size_t>(i)];
        // The class name is stored with the object because LoadQuestion creates the question from
        // it.
        std::unique_ptr<TBagWriter> nested =
            writer.WriteObject(NiceClassName(q.ClassType()), Format("Questions[%d]", i));
        q.SaveData(*nested);
        nested->Commit();
    }
    writer.WriteStorable(*modifiers_, "Modifiers");
}

// The child is loaded completely before it is added, so a failure drops it unlinked. Listeners
// above hear of the child alone, not of the questions and sections that were added while it
// loaded; they have to walk it themselves.
void ToxSection::LoadChildSection(TBagReader& reader)
{
    std::unique_ptr<TBagReader> nested = reader.ReadObject();
    auto child = std::make_unique<ToxSection>();
    child->LoadData(*nested);
    nested->Commit();
    AddSection(std::move(child));
}

void ToxSection::LoadQuestion(TBagReader& reader)
{
    std::unique_ptr<TBagReader> nested = reader.ReadObject();
    // The stored name decides which question class is created, whereas a child section is made as
    // ToxSection directly.
    std::unique_ptr<TQuestion> q = TQuestion::CreateInstanceOf(nested->FormatName());
    q->LoadData(*nested);
    nested->Commit();
    AddQuestion(std::move(q));
}

void ToxSection::LoadData(TBagReader& reader)
{
    CheckStackDepth();
    TModifyBlock block(*this);
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kSectionFormat);
    // Reached only after the format was accepted, so a bag of a newer format leaves the section as
    // it was. Deleting from the end avoids shifting the rest, and going through the delete methods
    // unlinks each element.
    while (!sections_.empty())
        DeleteSection(GetSectionCount() - 1);
    while (!questions_.empty())
        DeleteQuestion(GetQuestionCount() - 1);
    SetName(reader.ReadString());
    const int32_t sectionCount = reader.ReadInteger();
    for (int32_t i = 0; i < sectionCount; ++i)
        LoadChildSection(reader);
    const int32_t questionCount = reader.ReadInteger();
    for (int32_t i = 0; i < questionCount; ++i)
        LoadQuestion(reader);
    // Format 1 has no modifiers in the bag. The present ones are cleared then, so that none
    // survive from the earlier contents.
    if (format >= 2)
        reader.ReadStorable(*modifiers_);
    else
        modifiers_->Clear();
    Changed();
    StructureChanged();
}
