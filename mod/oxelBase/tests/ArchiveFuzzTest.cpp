#include <gtest/gtest.h>

#include <random>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/tests/ArchiveKit.h"
#include "tech/bag/Bag.h"

using namespace archivekit;

namespace {

enum class TOutcome { Loaded, Refused };

// Loads data into target; any failure must be an ordinary exception that leaves target as it
// was, and a load that succeeds must give a work that saves again.
TOutcome LoadDamaged(const std::string& data, ToxArcTest& target, const ToxArcTest& before)
{
    try {
        ReadObjectFromString(data, target);
    } catch (const EAssertionFailed& e) {
        ADD_FAILURE() << "assertion on damaged input: " << e.Message();
        return TOutcome::Refused;
    } catch (const Exception&) {
        // Field by field: saving the target again on every round would be slow.
        ExpectSameArchive(target, before);
        return TOutcome::Refused;
    }
    EXPECT_NO_THROW(BagOf(target));
    return TOutcome::Loaded;
}

}  // namespace

// Random truncations and bit flips of a valid archive, with a fixed seed so a failure
// reproduces. Bytes of the pocket carry no data, so some damaged copies still load.
TEST(ArcTestFuzz, TruncatedAndFlippedArchivesAreRefusedCleanly)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    const std::string valid = WriteObjectToString(*work);
    std::unique_ptr<ToxArcTest> target = MakeOtherArchive();
    const std::unique_ptr<ToxArcTest> before = MakeOtherArchive();

    std::mt19937 random(20261212);
    int refused = 0;
    constexpr int kIterations = 3000;
    for (int i = 0; i < kIterations; ++i) {
        std::string data = valid;
        const int kind = static_cast<int>(random() % 3);
        if (kind != 1) {
            const int flips = 1 + static_cast<int>(random() % 3);
            for (int f = 0; f < flips; ++f)
                data[random() % data.size()] ^= static_cast<char>(1u << (random() % 8));
        }
        if (kind != 0)
            data.resize(random() % data.size());
        SCOPED_TRACE("iteration " + std::to_string(i));
        if (LoadDamaged(data, *target, *before) == TOutcome::Refused) {
            ++refused;
        } else {
            // Reset the target for the next round: a successful load replaced it.
            target = MakeOtherArchive();
        }
        if (HasFailure())
            break;
    }
    // Every truncation cuts the bag short, and most flips land in checked bytes.
    EXPECT_GT(refused, kIterations / 2);
}

// A flipped bit anywhere in the compressed block is refused, unless it is one of the unused
// bits that pad the deflate data to a whole byte: then the same work loads.
TEST(ArcTestFuzz, FlipsInsideArcDataAreRefusedOrChangeNothing)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    const std::string bag = WriteObjectToString(*work, pfNoPocket);
    // Without a pocket the block ends the bag; find it through a reader.
    TFastStringStream s(bag);
    TBagReader reader(s, static_cast<int32_t>(bag.size()));
    reader.ReadFormat();
    reader.ReadFormat();
    TFastMemoryStream packed;
    reader.ReadBinary(packed);
    const auto blockSize = static_cast<size_t>(packed.Size());
    const size_t offset = bag.size() - blockSize;

    std::unique_ptr<ToxArcTest> target = MakeOtherArchive();
    const std::unique_ptr<ToxArcTest> before = MakeOtherArchive();
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        std::string data = bag;
        const size_t at = offset + random() % blockSize;
        data[at] ^= static_cast<char>(1u << (random() % 8));
        SCOPED_TRACE("flip at " + std::to_string(at));
        if (LoadDamaged(data, *target, *before) == TOutcome::Loaded) {
            EXPECT_EQ(WriteObjectToString(*target, pfNoPocket), bag);
            target = MakeOtherArchive();
        }
        if (HasFailure())
            break;
    }
}
