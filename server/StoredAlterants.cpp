/*
 * Writes an alterant list as a bag, deflated when that makes it shorter, and reads either form
 * back, telling them apart by the marker in front.
 */
#include "server/StoredAlterants.h"

#include <cstring>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelBase/Modifiers.h"
#include "tech/bag/Bag.h"

namespace {

// Never the start of a bag ("BAG\x1A"); followed by the bag's size and its zlib stream.
constexpr char kPackedMarker[4] = {'A', 'L', 'Z', '\x1A'};
constexpr size_t kHeaderSize = sizeof(kPackedMarker) + 4;

}  // namespace

std::string WriteStoredAlterants(const ToxAlterantList& list)
{
    std::string bag = WriteObjectToString(list);
    if (bag.size() > static_cast<size_t>(kMaxPackedAlterantsSize))
        return bag;
    std::string packed(kPackedMarker, sizeof(kPackedMarker));
    const auto size = static_cast<uint32_t>(bag.size());
    // The size goes lowest byte first: 1000 (0x3E8) is written as E8 03 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        packed.push_back(static_cast<char>((size >> shift) & 0xFF));
    packed += DeflateBytes(bag, clDefault);
    // A small bag can grow by the header, so the shorter form wins; on a tie the bare bag does.
    return packed.size() < bag.size() ? packed : bag;
}

void ReadStoredAlterants(const std::string& stored, ToxAlterantList& list)
{
    if (stored.size() < kHeaderSize ||
        std::memcmp(stored.data(), kPackedMarker, sizeof(kPackedMarker)) != 0) {
        ReadObjectFromString(stored, list);
        return;
    }
    uint32_t size = 0;
    // Starts with the highest byte, so E8 03 00 00 gives 1000 again.
    for (int i = 3; i >= 0; --i)
        size = (size << 8) | static_cast<uint8_t>(stored[sizeof(kPackedMarker) + i]);
    // Checked before inflating, so that a damaged size cannot ask for a huge buffer.
    if (size > static_cast<uint32_t>(kMaxPackedAlterantsSize))
        throw EDecompressionError("Decompression error.");
    const std::string_view packed(stored.data() + kHeaderSize, stored.size() - kHeaderSize);
    ReadObjectFromString(InflateBytes(packed, size), list);
}
