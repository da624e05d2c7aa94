#pragma once
// The stored form of a plan item's alterant list (NODE_QUESTIONS.ALTERANTS): the list's bag,
// deflated behind a marker of its own when that saves room. Rows written before the lists
// were compressed hold the bare bag and still read.

#include <cstdint>
#include <string>

#include "lib/zlib/ZlibStreams.h"
#include "tech/core/Streams.h"
#include "tech/db/DBError.h"

class ToxAlterantList;

// The largest list the compressed form announces; a larger one is stored bare.
inline constexpr int32_t kMaxPackedAlterantsSize = 64 * 1024 * 1024;

std::string WriteStoredAlterants(const ToxAlterantList& list);
// Damaged bytes raise an ordinary error; a packed form that does not inflate leaves the list
// as it was.
void ReadStoredAlterants(const std::string& stored, ToxAlterantList& list);

// Runs read over bytes the database holds: bytes that do not read as what was stored there (a
// bag or its packing broken) mean a damaged file, raised as DamagedDatabaseError of database.
template <class F>
decltype(auto) ReadStored(const std::string& database, F&& read)
{
    try {
        return read();
    } catch (const EReadError& e) {
        throw DamagedDatabaseError(database, e.Message());
    } catch (const EDecompressionError& e) {
        throw DamagedDatabaseError(database, e.Message());
    }
}
