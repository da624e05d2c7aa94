// The plan items' alterant lists in NODE_QUESTIONS: written deflated behind a marker, read back
// the same, rows of the bare bag (written before the lists were compressed) still read, and
// damaged bytes refused as an ordinary error that leaves the list as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelBase/Modifiers.h"
#include "server/StoredAlterants.h"
#include "server/tests/TestProgramFixture.h"
#include "tech/bag/Bag.h"
#include "testing/RandomBytes.h"

namespace {

using namespace testprogram;

class StoredAlterantsTest : public TestProgramFixture {
protected:
    // The stored ALTERANTS of the student's rows, in ordinal order.
    std::vector<std::string> StoredRows()
    {
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        std::vector<std::string> rows;
        {
            auto q = connection.NewQuery();
            q->SetSQL("SELECT ALTERANTS FROM NODE_QUESTIONS WHERE SID = 200 "
                      "ORDER BY QUESTION_ORDINAL");
            for (q->Open(); !q->Eof(); q->Next())
                rows.push_back(q->Field(0).AsBlob());
        }
        connection.Rollback();
        return rows;
    }

    void Store(int ordinal, const std::string& bytes)
    {
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        {
            auto q = connection.NewQuery();
            q->SetSQL("UPDATE NODE_QUESTIONS SET ALTERANTS = :A WHERE SID = 200 AND "
                      "QUESTION_ORDINAL = :O");
            q->Param("A").SetBlob(bytes);
            q->Param("O").SetInt32(ordinal);
            q->ExecSQL();
        }
        connection.Commit();
    }
};

std::string BareBag(const std::string& stored)
{
    ToxAlterantList list;
    ReadStoredAlterants(stored, list);
    return WriteObjectToString(list);
}

TEST_F(StoredAlterantsTest, ListsAreStoredPackedAndOldBareRowsStillRead)
{
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    const TReply questions = Call(*program, "GETQUESTIONS");
    ASSERT_EQ(questions.error, "");
    const std::vector<std::string> stored = StoredRows();
    ASSERT_EQ(stored.size(), 3u);
    for (size_t i = 0; i < stored.size(); ++i) {
        const std::string bag = BareBag(stored[i]);
        EXPECT_EQ(stored[i].substr(0, 4), "ALZ\x1A") << "row " << i;
        EXPECT_LT(stored[i].size(), bag.size()) << "row " << i;
        // The packed form is the list's bag, byte for byte.
        ToxAlterantList list;
        ReadObjectFromString(bag, list);
        EXPECT_EQ(WriteStoredAlterants(list), stored[i]) << "row " << i;
        // A row as the program wrote it before the lists were packed.
        Store(static_cast<int>(i), bag);
    }
    EXPECT_EQ(StoredRows()[0].substr(0, 4), "BAG\x1A");
    EXPECT_EQ(Call(*program, "GETQUESTIONS").bytes, questions.bytes);
    program.reset();
    program = Start();
    EXPECT_EQ(Call(*program, "GETQUESTIONS").bytes, questions.bytes);
    EXPECT_EQ(Call(*program, "SETANSWER", AnswerRequest(1, RightAnswer(*program, 1))).error, "");
}

TEST_F(StoredAlterantsTest, DamagedPackedListsAreRefusedAndLeaveTheListAsItWas)
{
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    // The first list comes from the plan the registration kept; later ones read the rows.
    ASSERT_EQ(Call(*program, "GETQUESTIONS").error, "");
    const std::string stored = StoredRows().at(0);
    ASSERT_EQ(stored.substr(0, 4), "ALZ\x1A");
    const std::string header = stored.substr(0, 8);
    const std::string body = stored.substr(8);
    auto withSize = [&](uint32_t size) {
        std::string s = "ALZ\x1A";
        for (int shift = 0; shift < 32; shift += 8)
            s.push_back(static_cast<char>((size >> shift) & 0xFF));
        return s;
    };
    const auto size = static_cast<uint32_t>(BareBag(stored).size());
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"size one short", withSize(size - 1) + body},
        {"size one over", withSize(size + 1) + body},
        {"size over the limit", withSize(kMaxPackedAlterantsSize + 1u) + body},
        {"huge size, little data", withSize(0xFFFFFFFFu) + body},
        {"cut short", header + body.substr(0, body.size() / 2)},
        {"checksum cut off", header + body.substr(0, body.size() - 1)},
        {"bytes behind the stream", stored + "x"},
        {"header only", header},
        {"not zlib", header + std::string(body.size(), 'z')},
        {"a packed bag that is no list", withSize(3) + DeflateBytes("BAG", clDefault)},
    };
    for (const auto& c : cases) {
        ToxAlterantList list;
        ReadStoredAlterants(stored, list);
        const int count = list.GetAlterantCount();
        ASSERT_GT(count, 0);
        EXPECT_THROW(ReadStoredAlterants(c.bytes, list), Exception) << c.what;
        EXPECT_EQ(list.GetAlterantCount(), count) << c.what;
        // The program turns the row into the request's error, not a crash.
        Store(0, c.bytes);
        EXPECT_NE(Call(*program, "GETQUESTIONS").error, "") << c.what;
    }
    Store(0, stored);
    EXPECT_EQ(Call(*program, "GETQUESTIONS").error, "");

    // Every byte changed in turn, and random noise behind the marker: an ordinary error or a
    // list, never anything else.
    for (size_t at = 4; at < stored.size(); ++at) {
        std::string bytes = stored;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        ToxAlterantList list;
        try {
            ReadStoredAlterants(bytes, list);
        } catch (const Exception&) {}
    }
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        ToxAlterantList list;
        try {
            ReadStoredAlterants(header + RandomBytes(seed % 64, seed), list);
        } catch (const Exception&) {}
    }
}

}  // namespace
