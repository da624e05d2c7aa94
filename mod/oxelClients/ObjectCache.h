#pragma once
// The client's cache of stored objects' bag bytes, each under its ID and the version the
// server gave those bytes; bounded by a total byte count, most recently used first.

#include <cstdint>
#include <memory>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"

struct ToxCacheItem {
    TID ID = 0;
    int64_t Version = 0;
    TFastMemoryStream Data;  // the bag bytes
};

class ToxCache {
public:
    explicit ToxCache(int64_t capacity);

    int64_t Capacity() const { return capacity_; }
    int64_t TotalSize() const { return total_; }
    int GetObjectCount() const { return static_cast<int>(items_.size()); }
    // Position of the ID's entry counted from the front, -1 when absent.
    int GetObjectIndex(TID id) const;
    // Present: the version and the cache's own stream (position 0); a hit brings the entry to
    // the front only from position 7 on, so the most recent few keep their order.
    bool GetObject(TID id, int64_t& version, TStream*& stream);
    // The version GetObject would yield, 0 when absent; counts as a use.
    int64_t GetObjectVersion(TID id);
    // Copies size bytes from source's position under (id, version), evicting from the back;
    // false when the bytes do not fit the whole capacity or cannot be copied.
    bool PutObject(TID id, int64_t version, TStream& source, int64_t size);
    bool DeleteObject(TID id);
    void DeleteObjectByIndex(int index);
    void Clear();

private:
    // Entries in front of this position are not reordered by hits.
    static constexpr int kStablePlaces = 7;

    ToxCacheItem* Use(int index);

    int64_t capacity_;
    int64_t total_ = 0;
    std::vector<std::unique_ptr<ToxCacheItem>> items_;  // index 0 is the front
};
