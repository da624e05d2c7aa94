/*
 * Holds an ordered list of owned objects and tells listeners when it changes. Adding, deleting,
 * clearing and merging lead to Changed, which raises the version, calls OnChange and, outside an
 * update block, the observers. Blocks count their nesting depth, and the outermost one compares
 * versions at its end to see whether there is anything to tell. Saving writes a format, a count
 * and one nested bag per object; loading reads them in that order.
 */
#include "mod/paper/Paper.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

namespace {

// SaveData writes this number and LoadData takes formats up to it; format 1 makes ReadObjects join
// neighbouring runs.
constexpr uint16_t kPaperFormat = 2;

// The object classes by their stored names.
std::unique_ptr<TPaperObject> NewPaperObject(const std::string& storedName)
{
    static const TMetaClass* const classes[] = {&TTPO::StaticClass(), &TLPO::StaticClass(),
                                                &TGPO::StaticClass()};
    // Named once: every object of every paper read passes here.
    static const std::string names[] = {NiceClassName(*classes[0]), NiceClassName(*classes[1]),
                                        NiceClassName(*classes[2])};
    // The exact comparison comes first; the case-insensitive one runs only when it fails.
    for (size_t i = 0; i < std::size(classes); ++i)
        if (storedName == names[i] || AnsiSameText(storedName, names[i]))
            return CastObject<TPaperObject>(classes[i]->CreateInstance());
    throw Exception(Format("Unknown paper object class: \"%s\".", storedName.c_str()));
}

}  // namespace

// ---- TPaperUpdate

TPaperUpdate::TPaperUpdate(TPaper& paper) : paper_(paper), uncaught_(std::uncaught_exceptions())
{
    paper_.BeginUpdate();
}

TPaperUpdate::~TPaperUpdate() noexcept(false)
{
    // uncaught_ holds the number of exceptions in flight at construction, so a higher count here
    // means the scope is left by unwinding.
    EndBlockInDestructor(uncaught_, [this] { paper_.EndUpdate(); });
}

// ---- TPaper

TPaper::TPaper() = default;

TPaper::~TPaper() = default;

void TPaper::BeginUpdate()
{
    // Only the outermost block notes the version: entered at 5 and left at 7, it notifies once,
    // however deep the calls nested.
    if (updateDepth_ == 0)
        blockStartVersion_ = version_;
    ++updateDepth_;
}

void TPaper::EndUpdate()
{
    OX_ASSERT(updateDepth_ > 0);
    // The depth falls before the observers run, so it is back at 0 even when one of them throws,
    // and a change made by an observer notifies at once.
    if (--updateDepth_ == 0 && version_ != blockStartVersion_)
        NotifyObservers();
}

void TPaper::Changed()
{
    ++version_;
    if (OnChange)
        OnChange(*this);
    if (updateDepth_ == 0)
        NotifyObservers();
}

void TPaper::NotifyObservers()
{
    observers_.Notify(*this);
}

void TPaper::AddObserver(IOnNotify& observer)
{
    observers_.Add(observer);
}

void TPaper::RemoveObserver(IOnNotify& observer)
{
    observers_.Remove(observer);
}

TPaperObject& TPaper::GetObjects(int index) const
{
    OX_ASSERT(index >= 0 && index < GetObjectCount());
    return *objects_[static_cast<size_t>(index)];
}

TPaperObject& TPaper::AddObject(std::unique_ptr<TPaperObject> obj)
{
    return Insert(std::move(obj), GetObjectCount());
}

TPaperObject& TPaper::Insert(std::unique_ptr<TPaperObject> obj, int index)
{
    OX_ASSERT(obj != nullptr);
    OX_ASSERT(obj->paper_ == nullptr);
    OX_ASSERT(index >= 0 && index <= GetObjectCount());
    TPaperObject& ref = *obj;
    objects_.insert(objects_.begin() + index, std::move(obj));
    ref.paper_ = this;
    Changed();
    return ref;
}

void TPaper::Delete(int index)
{
    OX_ASSERT(index >= 0 && index < GetObjectCount());
    // The object leaves the list before it is destroyed, so its destructor runs when the list no
    // longer holds it.
    std::unique_ptr<TPaperObject> obj = std::move(objects_[static_cast<size_t>(index)]);
    objects_.erase(objects_.begin() + index);
    obj.reset();
    Changed();
}

void TPaper::Remove(const TPaperObject* obj)
{
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].get() == obj) {
            Delete(static_cast<int>(i));
            return;
        }
}

void TPaper::RemoveAndMerge(const TPaperObject* obj)
{
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].get() == obj) {
            // One block for both steps, so observers hear of the deletion and the merge as one
            // change.
            TPaperUpdate block(*this);
            Delete(static_cast<int>(i));
            // After the deletion the new neighbours stand at i - 1 and i; for i = 0 the index is
            // -1, which MergeTextObjects ignores.
            MergeTextObjects(static_cast<int>(i) - 1);
            return;
        }
}

void TPaper::MergeTextObjects(int index)
{
    if (index < 0 || index >= GetObjectCount() - 1)
        return;
    auto* first = dynamic_cast<TTPO*>(objects_[static_cast<size_t>(index)].get());
    auto* second = dynamic_cast<TTPO*>(objects_[static_cast<size_t>(index) + 1].get());
    if (!first || !second)
        return;
    TPaperUpdate block(*this);
    first->SetText(first->Text() + second->Text());
    Delete(index + 1);
}

void TPaper::Clear()
{
    if (objects_.empty())
        return;
    TPaperUpdate block(*this);
    objects_.clear();
    Changed();
}

void TPaper::Assign(const TPaper& source)
{
    CloneStorableObject(source, *this);
}

bool TPaper::SameAs(const TPaper& other) const
{
    return SameStorableObjects(*this, other);
}

bool TPaper::HasContent() const
{
    return std::any_of(objects_.begin(), objects_.end(),
                       [](const auto& obj) { return obj->HasContent(); });
}

int TPaper::GetLength() const
{
    int length = 0;
    for (const auto& obj : objects_)
        length += obj->GetLength();
    return length;
}

void TPaper::ClearSourceData()
{
    TPaperUpdate block(*this);
    for (const auto& obj : objects_)
        obj->ClearSourceData();
}

void TPaper::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kPaperFormat);
    writer.WriteInteger(GetObjectCount(), "ObjectCount");
    for (size_t i = 0; i < objects_.size(); ++i)
        writer.WriteStorable(*objects_[i], Format("Objects[%zu]", i));
}

void TPaper::LoadData(TBagReader& reader)
{
    uint16_t format = 0;
    try {
        format = reader.ReadFormat();
        // A format above the known one fails here, before any object is read.
        CheckFormat(format <= kPaperFormat);
    } catch (...) {
        Clear();
        throw;
    }
    Clear();
    // The block opens after Clear, so without an outer block observers may hear twice: of the
    // emptying, then of the loaded objects together.
    TPaperUpdate block(*this);
    try {
        ReadObjects(reader, format);
    } catch (...) {
        try {
            Clear();
        } catch (...) {
            objects_.clear();  // a listener failed; the paper must still end up empty
        }
        throw;
    }
}

void TPaper::ReadObjects(TBagReader& reader, uint16_t format)
{
    const int32_t count = reader.ReadInteger();
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<TBagReader> nested = reader.ReadObject();
        std::unique_ptr<TPaperObject> obj = NewPaperObject(nested->FormatName());
        obj->LoadData(*nested);
        // Older papers kept a run per line of the source text; they are joined as they were
        // shown.
        auto* run = dynamic_cast<TTPO*>(obj.get());
        // In format 1 the runs "a" and "b" become one run "a b"; a line break or picture between
        // them keeps them apart.
        auto* last = objects_.empty() ? nullptr : dynamic_cast<TTPO*>(objects_.back().get());
        if (format == 1 && run && last)
            last->SetText(last->Text() + " " + run->Text());
        else
            AddObject(std::move(obj));
        nested->Commit();
    }
}
