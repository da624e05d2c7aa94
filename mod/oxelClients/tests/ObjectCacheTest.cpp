/*
 * Checks a cache of versioned objects with a byte limit through its public calls: what a hit
 * returns, which entries leave when room is needed, how entries are ordered, and how the total
 * follows puts, deletions and failures. Put fills an entry with one repeated character, Order
 * turns index lookups into a list of IDs, and Bytes drains a stream from its current position.
 * Each test builds its own caches, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod/oxelClients/ObjectCache.h"
#include "testing/ExceptionMessage.h"

namespace {

// The source holds exactly size bytes, so a false result here comes from the capacity and not from
// a short source.
bool Put(ToxCache& cache, TID id, int64_t version, int64_t size, char fill = 'x')
{
    TFastStringStream source(std::string(static_cast<size_t>(size), fill));
    return cache.PutObject(id, version, source, size);
}

// IDs from front to back.
std::vector<TID> Order(const ToxCache& cache, const std::vector<TID>& known)
{
    // Slots start at 0, so a cached ID that is missing from known shows up as a 0 and fails the
    // comparison. IDs that are not cached have a negative index and are passed over.
    std::vector<TID> order(static_cast<size_t>(cache.GetObjectCount()), 0);
    for (TID id : known) {
        const int index = cache.GetObjectIndex(id);
        if (index >= 0)
            order[static_cast<size_t>(index)] = id;
    }
    return order;
}

std::string Bytes(TStream& stream)
{
    std::string s(static_cast<size_t>(stream.Size() - stream.Position()), '\0');
    if (!s.empty())
        stream.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
    return s;
}

}  // namespace

TEST(ObjectCache, HitReturnsVersionAndBytesFromTheStartEachTime)
{
    ToxCache cache(100);
    TFastStringStream source("..payload..");
    // PutObject has to start at the source's current position: 7 bytes from position 2 are
    // "payload", without the dots on either side.
    source.SetPosition(2);
    ASSERT_TRUE(cache.PutObject(5, 3, source, 7));
    int64_t version = -1;
    TStream* stream = nullptr;
    // The second round would read an empty string if a hit did not put the stream back to its
    // start.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(cache.GetObject(5, version, stream));
        EXPECT_EQ(version, 3);
        EXPECT_EQ(Bytes(*stream), "payload");  // the read leaves the position at the end
    }
    // A miss has to overwrite both out parameters, which still hold 3 and the stream of the last
    // hit.
    EXPECT_FALSE(cache.GetObject(6, version, stream));
    EXPECT_EQ(version, 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(cache.GetObjectVersion(5), 3);
    EXPECT_EQ(cache.GetObjectVersion(6), 0);
    EXPECT_EQ(cache.TotalSize(), 7);
}

TEST(ObjectCache, StaysWithinCapacityEvictingFromTheBack)
{
    {
        // 40 + 40 held, 30 more: the older 40 (the back) goes, 70 stay.
        ToxCache cache(100);
        ASSERT_TRUE(Put(cache, 1, 1, 40));
        ASSERT_TRUE(Put(cache, 2, 1, 40));
        ASSERT_TRUE(Put(cache, 3, 1, 30));
        EXPECT_EQ(Order(cache, {1, 2, 3}), (std::vector<TID>{3, 2}));
        EXPECT_EQ(cache.TotalSize(), 70);
    }
    {
        // Exactly the capacity fits after everything else left; one byte more does not,
        // and the ID's older entry is gone all the same.
        ToxCache cache(100);
        ASSERT_TRUE(Put(cache, 1, 1, 40));
        ASSERT_TRUE(Put(cache, 2, 1, 40));
        ASSERT_TRUE(Put(cache, 3, 1, 100));
        EXPECT_EQ(Order(cache, {1, 2, 3}), (std::vector<TID>{3}));
        EXPECT_EQ(cache.TotalSize(), 100);
        EXPECT_FALSE(Put(cache, 3, 2, 101));
        EXPECT_EQ(cache.GetObjectCount(), 0);
        EXPECT_EQ(cache.TotalSize(), 0);
    }
    {
        ToxCache cache(0);
        // With no capacity one byte is refused, but an empty object is still stored, since 0 bytes
        // fit into 0.
        EXPECT_FALSE(Put(cache, 1, 1, 1));
        EXPECT_TRUE(Put(cache, 2, 1, 0));
        EXPECT_EQ(cache.GetObjectVersion(2), 1);
        EXPECT_EQ(cache.TotalSize(), 0);
    }
    {
        // Many puts never let the total pass the capacity.
        ToxCache cache(1000);
        for (TID id = 1; id <= 200; ++id) {
            // IDs come back after 37 puts with another size, which mixes replacement with
            // eviction: put 1 stores 53 bytes under ID 1, and put 38 stores 38 * 53 % 300 = 214
            // bytes there.
            Put(cache, id % 37, id, (id * 53) % 300);
            ASSERT_LE(cache.TotalSize(), 1000) << id;
        }
    }
}

TEST(ObjectCache, NewVersionReplacesTheEntryAtTheFront)
{
    ToxCache cache(100);
    ASSERT_TRUE(Put(cache, 1, 1, 10, 'a'));
    ASSERT_TRUE(Put(cache, 2, 1, 10));
    // The 10 bytes of version 1 must leave the total: 10 for ID 2 and 20 for the new entry make
    // 30, not 40.
    ASSERT_TRUE(Put(cache, 1, 2, 20, 'b'));
    EXPECT_EQ(Order(cache, {1, 2}), (std::vector<TID>{1, 2}));
    EXPECT_EQ(cache.TotalSize(), 30);
    int64_t version = 0;
    TStream* stream = nullptr;
    ASSERT_TRUE(cache.GetObject(1, version, stream));
    EXPECT_EQ(version, 2);
    EXPECT_EQ(Bytes(*stream), std::string(20, 'b'));
}

TEST(ObjectCache, OnlyHitsFromTheEighthPlaceOnMoveToTheFront)
{
    // Positions count from 0. A hit on 3 at position 6 changes nothing, while 2 at position 7 and
    // 1 at position 8 go to the front and the others keep their order.
    struct TCase {
        TID hit;
        std::vector<TID> after;
    };
    // Put 1..9: the front is 9, position 6 holds 3, position 7 holds 2.
    for (const TCase& c :
         {TCase{3, {9, 8, 7, 6, 5, 4, 3, 2, 1}}, TCase{2, {2, 9, 8, 7, 6, 5, 4, 3, 1}},
          TCase{1, {1, 9, 8, 7, 6, 5, 4, 3, 2}}}) {
        for (bool byVersion : {false, true}) {
            // A hit may reorder the entries, so each combination starts from a fresh cache.
            ToxCache cache(1000);
            for (TID id = 1; id <= 9; ++id)
                Put(cache, id, id, 5);
            if (byVersion) {
                EXPECT_EQ(cache.GetObjectVersion(c.hit), c.hit);
            } else {
                int64_t version = 0;
                TStream* stream = nullptr;
                EXPECT_TRUE(cache.GetObject(c.hit, version, stream));
            }
            EXPECT_EQ(Order(cache, {1, 2, 3, 4, 5, 6, 7, 8, 9}), c.after)
                << "hit " << c.hit << (byVersion ? " by version" : "");
        }
    }
}

TEST(ObjectCache, DeleteClearAndFailedCopyKeepTheTotalRight)
{
    ToxCache cache(100);
    ASSERT_TRUE(Put(cache, 1, 1, 10));
    ASSERT_TRUE(Put(cache, 2, 1, 20));
    ASSERT_TRUE(Put(cache, 3, 1, 30));
    EXPECT_TRUE(cache.DeleteObject(2));
    EXPECT_FALSE(cache.DeleteObject(2));
    EXPECT_EQ(cache.TotalSize(), 40);
    // With 2 gone the order is 3, 1, so index 0 is ID 3 and its 30 bytes leave 10.
    cache.DeleteObjectByIndex(0);
    EXPECT_EQ(Order(cache, {1, 3}), (std::vector<TID>{1}));
    EXPECT_EQ(cache.TotalSize(), 10);

    // The source holds fewer bytes than promised: not cached, nothing counted.
    TFastStringStream shortSource("abc");
    EXPECT_FALSE(cache.PutObject(4, 1, shortSource, 10));
    EXPECT_EQ(cache.GetObjectIndex(4), -1);
    EXPECT_EQ(cache.TotalSize(), 10);

    cache.Clear();
    EXPECT_EQ(cache.GetObjectCount(), 0);
    EXPECT_EQ(cache.TotalSize(), 0);
    EXPECT_NE(MessageOf([] { ToxCache bad(-1); }), "<no exception>");
}
