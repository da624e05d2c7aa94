/*
 * Implements a content item, which wraps one paper, and the package that owns an ordered list of
 * such items. Changes climb by observation: the paper notifies its item, the item calls Changed,
 * the package hears that and calls Changed in turn. Every way into the package therefore registers
 * it as observer, and every way out unregisters it before the item is freed or handed over. Copies
 * are made through the storable interface, so what SaveData and LoadData handle decides what a
 * copy contains.
 */
#include "mod/oxelBase/ContentItems.h"

#include <utility>

#include "tech/core/Exceptions.h"

// ---- TContentItem

TContentItem::TContentItem() : content_(std::make_unique<TPaper>())
{
    content_->AddObserver(*this);
}

// Runs while content_ still exists; the member is destroyed only after this body.
TContentItem::~TContentItem()
{
    content_->RemoveObserver(*this);
}

void TContentItem::OnNotify(TObject&)
{
    Changed();
}

// A field added to the item must also be saved and loaded, or copies will lack it.
void TContentItem::Assign(const TContentItem& source)
{
    CloneStorableObject(source, *this);
}

std::unique_ptr<TContentItem> TContentItem::Clone() const
{
    auto copy = std::make_unique<TContentItem>();
    copy->Assign(*this);
    return copy;
}

void TContentItem::ClearSourceData()
{
    content_->ClearSourceData();
}

int32_t TContentItem::ReplaceText(const std::string& oldText, const std::string& newText)
{
    return content_->ReplaceText(oldText, newText);
}

void TContentItem::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
    writer.WriteStorable(*content_, "Content");
}

void TContentItem::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    CheckFormat(reader.ReadFormat() <= 1);
    reader.ReadStorable(*content_);
}

// ---- TContentPackage

TContentPackage::TContentPackage() = default;

// Unregisters from the items before the member list frees them. Unlike Clear, it does not call
// Changed, as the package is already going away.
TContentPackage::~TContentPackage()
{
    for (const auto& item : items_)
        item->RemoveObserver(*this);
}

void TContentPackage::OnNotify(TObject&)
{
    Changed();
}

void TContentPackage::CheckIndex(int index) const
{
    if (index < 0 || index >= GetCount())
        throw Exception(
            Format("ContentPackage: Bad item index %d (count = %d).", index, GetCount()));
}

TContentItem& TContentPackage::Add(std::unique_ptr<TContentItem> item)
{
    return Insert(GetCount(), std::move(item));
}

// An index equal to the count appends, which is how Add uses it; hence the check here differs from
// CheckIndex, which refuses that value.
TContentItem& TContentPackage::Insert(int index, std::unique_ptr<TContentItem> item)
{
    OX_ASSERT(item != nullptr);
    if (index < 0 || index > GetCount())
        throw Exception(Format("List index out of bounds (%d)", index));
    // Taken before the move, since item is null afterwards; the reference stays valid because the
    // list holds pointers, not the items themselves.
    TContentItem& ref = *item;
    items_.insert(items_.begin() + index, std::move(item));
    ref.AddObserver(*this);
    Changed();
    return ref;
}

// The item is out of the list, unregistered and freed before Changed runs, so observers that look
// at the package see the shorter list.
void TContentPackage::Delete(int index)
{
    CheckIndex(index);
    std::unique_ptr<TContentItem> item = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    item->RemoveObserver(*this);
    item.reset();
    Changed();
}

// Both indices are checked before anything moves. Equal indices leave the order as it was but
// still call Changed.
void TContentPackage::Exchange(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
    Changed();
}

// Compares addresses, not content. An item that is not found, or a null argument, returns null
// without a call to Changed.
std::unique_ptr<TContentItem> TContentPackage::Extract(const TContentItem* item)
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item)
            return ExtractAt(static_cast<int>(i));
    return nullptr;
}

// The package stops observing the item before handing it over, so later edits by the new owner no
// longer reach it.
std::unique_ptr<TContentItem> TContentPackage::ExtractAt(int index)
{
    CheckIndex(index);
    std::unique_ptr<TContentItem> item = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    item->RemoveObserver(*this);
    Changed();
    return item;
}

TContentItem& TContentPackage::GetItems(int index) const
{
    CheckIndex(index);
    return *items_[static_cast<size_t>(index)];
}

void TContentPackage::Clear()
{
    for (const auto& item : items_)
        item->RemoveObserver(*this);
    items_.clear();
    Changed();
}

void TContentPackage::Assign(const TContentPackage& source)
{
    OX_ASSERT(source.ClassType().SameClass(ClassType()));
    CloneStorableObject(source, *this);
}

// The block spans the whole loop, as each item may report a change of its own.
void TContentPackage::ClearSourceData()
{
    TModifyBlock block(*this);
    for (const auto& item : items_)
        item->ClearSourceData();
}

// Returns the sum of the replacements reported by the items.
int32_t TContentPackage::ReplaceText(const std::string& oldText, const std::string& newText)
{
    TModifyBlock block(*this);
    int32_t total = 0;
    for (const auto& item : items_)
        total += item->ReplaceText(oldText, newText);
    return total;
}

void TContentPackage::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
    writer.WriteInteger(GetCount(), "Count");
    for (size_t i = 0; i < items_.size(); ++i)
        writer.WriteStorable(*items_[i], Format("Items[%zu]", i));
}

// Existing items are dropped once the format is accepted. Items go in through Add so that each one
// is observed, and each is read completely before it joins the list.
void TContentPackage::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    CheckFormat(reader.ReadFormat() <= 1);
    Clear();
    const int32_t count = reader.ReadInteger();
    for (int32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<TContentItem>();
        reader.ReadStorable(*item);
        Add(std::move(item));
    }
}
