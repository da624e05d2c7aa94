/*
 * Checks how archived works are merged into one container and how works are gathered from a
 * selection of files and folders. AddWork moves a work's lists into the container and links
 * answers to respondents and these to headers; the tests look at the links, the order, repeated
 * works and a broken work. LoadArchivedWorks is run against an in-memory source that counts its
 * reads.
 */
#include "mod/oxelResults/ArcContainer.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/ArchiveFixture.h"
#include "tech/core/Exceptions.h"

namespace {

using namespace arc_fixture;

TEST(ArcContainerTest, WorksJoinLinkedAndSortedByWorkSidOrdinal)
{
    ToxArcContainer c;
    Load(c);
    ASSERT_EQ(c.Headers.size(), 2u);
    EXPECT_EQ(c.Headers[0]->WorkTitle, "Работа А");
    EXPECT_EQ(c.Headers[1]->WorkID, 102);
    // Labels of known kinds, and the unknown kind named.
    EXPECT_EQ(c.Headers[0]->QuestionHeaders[0]->TypeLabel, "выбор");
    EXPECT_EQ(c.Headers[0]->QuestionHeaders[1]->TypeLabel, "ввод");
    EXPECT_EQ(c.Headers[0]->QuestionHeaders[2]->TypeLabel, "<неизвестный> (oxNoSuchKind)");
    ASSERT_EQ(c.Users.size(), 4u);
    ASSERT_EQ(c.Items.size(), 10u);
    std::vector<std::tuple<TID, TSID, int32_t>> keys;
    for (const auto& i : c.Items) {
        keys.emplace_back(i->WorkID, i->SID, i->Ordinal);
        ASSERT_NE(i->User, nullptr);
        EXPECT_EQ(i->User->SID, i->SID);
        EXPECT_EQ(i->User->Header->WorkID, i->WorkID);
    }
    // Tuples compare member by member, which is the order by work, SID and ordinal.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The same SID in two works is two respondents.
    EXPECT_NE(c.FindUser(101, 1), c.FindUser(102, 1));
    // A failed lookup gives -1 or null; GetHeader raises instead.
    EXPECT_EQ(c.IndexOfUser(103, 1), -1);
    EXPECT_EQ(c.FindHeader(5), nullptr);
}

TEST(ArcContainerTest, TheSameWorkTwiceLoadsOnce)
{
    ToxArcContainer c;
    Load(c);
    // FirstWork builds a new object, so the repeat is known by its work ID, not by its address.
    c.AddWork(*FirstWork());
    EXPECT_EQ(c.Headers.size(), 2u);
    EXPECT_EQ(c.Users.size(), 4u);
    EXPECT_EQ(c.Items.size(), 10u);
}

TEST(ArcContainerTest, InconsistentDataRaisesAndKeepsWhatWasMoved)
{
    ToxArcContainer c;
    try {
        c.GetHeader(5);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Header 5 not found.");
    }
    auto work = FirstWork();
    auto stray = std::make_unique<ToxArcItem>();
    stray->SID = 9;
    stray->Ordinal = 0;
    // No user of the work has SID 9. The item gets no work ID here, yet the message says 101.9:
    // the ID comes from the work being added.
    work->Items.insert(work->Items.begin() + 2, std::move(stray));
    try {
        c.AddWork(*work);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "User 101.9 not found.");
    }
    // The two answers before the stray one stay; the rest went with the work's lists.
    EXPECT_EQ(c.Items.size(), 2u);
    // A failed AddWork has used up its argument too, so the same object cannot be added again.
    EXPECT_TRUE(work->Items.empty());
    EXPECT_TRUE(work->Users.empty());
}

TEST(ArcContainerTest, RemoveItemsFreesOnlyThoseInTheContainer)
{
    ToxArcContainer c;
    Load(c);
    // This one lives on the stack: freeing it would be an error, so it must be neither deleted nor
    // counted.
    ToxArcItem outside;
    EXPECT_EQ(c.RemoveItems({c.Items[0].get(), c.Items[3].get(), &outside}), 2);
    EXPECT_EQ(c.Items.size(), 8u);
}

class ArcLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter shows repeated reads, which the container's contents hide.
        source.ReadWork = [this](TID id) {
            ++reads;
            return id == 101 ? FirstWork() : SecondWork();
        };
        source.ListFolder = [this](TID id) { return folders.at(id); };
        folders[1] = {{101, "oxArcTest"}, {500, "oxTest"}, {2, "Dir"}};
        // The type name is in capitals: it has to be recognized without regard to case.
        folders[2] = {{102, "OXARCTEST"}};
        folders[3] = {{500, "oxTest"}};
    }

    ToxArcContainer c;
    TArcSource source;
    std::map<TID, std::vector<TArcSource::TEntry>> folders;
    int reads = 0;
};

TEST_F(ArcLoadTest, FoldersAreSearchedDepthFirstAndAWorkWithItsFolderLoadsOnce)
{
    int before = 0;
    // Work 101 is met directly and again in folder 1, and 102 in the nested folder 2. That makes
    // three reads, the repeat being dropped on adding. The callback runs once for the whole load,
    // not per work.
    EXPECT_TRUE(LoadArchivedWorks(c, source, {{101, "oxArcTest"}, {1, "Dir"}}, [&] { ++before; }));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(c.Headers.size(), 2u);
    EXPECT_EQ(c.Items.size(), 10u);
}

TEST_F(ArcLoadTest, NoWorkFound)
{
    int before = 0;
    // A plain test is not an archived work, so the callback must not run.
    EXPECT_FALSE(LoadArchivedWorks(c, source, {{3, "Dir"}, {500, "oxTest"}}, [&] { ++before; }));
    EXPECT_EQ(before, 0);
    EXPECT_TRUE(c.IsEmpty());
}

}  // namespace
