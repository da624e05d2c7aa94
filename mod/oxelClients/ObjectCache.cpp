/*
 * Holds the entries in one vector whose order decides eviction: new ones enter at the front, and
 * PutObject drops from the back until the bytes fit. Lookups search linearly by ID, and hits pass
 * through Use, which may reorder. total_ must equal the sum of the entries' Data sizes.
 */
#include "mod/oxelClients/ObjectCache.h"

#include "tech/core/Exceptions.h"

ToxCache::ToxCache(int64_t capacity) : capacity_(capacity)
{
    OX_ASSERT(capacity >= 0 && capacity <= INT32_MAX);
}

int ToxCache::GetObjectIndex(TID id) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->ID == id)
            return static_cast<int>(i);
    return -1;
}

ToxCacheItem* ToxCache::Use(int index)
{
    // Hits at 0 to 6 move nothing; a hit at 9 goes to 0 and entries 0 to 8 shift back by one. Only
    // pointers move, so a stream handed out earlier stays valid until its entry is deleted.
    if (index < kStablePlaces)
        return items_[index].get();
    std::unique_ptr<ToxCacheItem> item = std::move(items_[index]);
    items_.erase(items_.begin() + index);
    items_.insert(items_.begin(), std::move(item));
    return items_.front().get();
}

bool ToxCache::GetObject(TID id, int64_t& version, TStream*& stream)
{
    const int index = GetObjectIndex(id);
    if (index < 0) {
        version = 0;
        stream = nullptr;
        return false;
    }
    ToxCacheItem* item = Use(index);
    version = item->Version;
    item->Data.SetPosition(0);
    stream = &item->Data;
    return true;
}

int64_t ToxCache::GetObjectVersion(TID id)
{
    int64_t version = 0;
    TStream* stream = nullptr;
    GetObject(id, version, stream);
    return version;
}

bool ToxCache::PutObject(TID id, int64_t version, TStream& source, int64_t size)
{
    // Removed before the checks, so a refused or failed put leaves no outdated bytes under this
    // ID.
    DeleteObject(id);
    if (size > capacity_ || size < 0)
        return false;
    // With capacity 100, entries of 60 and 30 and a new size of 20, the 30 at the back goes and 80
    // are held.
    while (total_ + size > capacity_) {
        OX_ASSERT(!items_.empty());
        DeleteObjectByIndex(GetObjectCount() - 1);
    }
    try {
        auto item = std::make_unique<ToxCacheItem>();
        item->ID = id;
        item->Version = version;
        if (size > 0 && item->Data.CopyFrom(source, size) != size)
            return false;
        items_.insert(items_.begin(), std::move(item));
    } catch (const std::exception&) {
        // A copy that fails only means the object is not cached.
        return false;
    }
    total_ += size;
    return true;
}

bool ToxCache::DeleteObject(TID id)
{
    const int index = GetObjectIndex(id);
    if (index < 0)
        return false;
    DeleteObjectByIndex(index);
    return true;
}

void ToxCache::DeleteObjectByIndex(int index)
{
    OX_ASSERT(index >= 0 && index < GetObjectCount());
    total_ -= items_[index]->Data.Size();
    items_.erase(items_.begin() + index);
}

void ToxCache::Clear()
{
    items_.clear();
    total_ = 0;
}
