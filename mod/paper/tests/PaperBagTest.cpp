// Saving and loading papers, older formats and damaged bags.

#include <gtest/gtest.h>

#include "mod/paper/tests/PaperTestUtil.h"
#include "tech/core/Exceptions.h"

namespace {

// Checks that a paper survives being saved and loaded, and how loading treats bags no current
// paper would write. Round-trip tests save a real paper and compare the copy; the others assemble
// a bag by hand, with this helper supplying the header and a callback writing the nested objects.
// The bag then goes through ReadObjectFromString, and the result is judged by the paper's
// description, its notifications or the error message.
std::string PaperBag(uint16_t format, const std::function<void(TBagWriter&)>& objects, int count)
{
    return WriteBag("Paper", [&](TBagWriter& w) {
        w.WriteFormat(format);
        // The count is written as given, not derived from what the callback writes, so a caller
        // can announce 2 objects and store 1.
        w.WriteInteger(count, "ObjectCount");
        objects(w);
    });
}

TEST(PaperBagTest, RoundTripKeepsEveryObject)
{
    TPaper paper;
    BuildPaper(paper, "Привет|#мир");
    // The cast is unchecked, so index 2 must be the picture: run 0, break 1, picture 2, run 3.
    auto& picture = static_cast<TGPO&>(paper.GetObjects(2));
    picture.SetSourceData("{\\rtf1 picture}");
    picture.SetSourceFormat("Rich Text Format");

    const std::string bag = WriteObjectToString(paper);
    EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "Paper");
    TPaper copy;
    TCountingObserver observer;
    copy.AddObserver(observer);
    ReadObjectFromString(bag, copy);
    EXPECT_EQ(observer.Count, 1);
    EXPECT_EQ(DescribePaper(copy), "[Привет]|#[мир]");
    const auto& loaded = static_cast<const TGPO&>(copy.GetObjects(2));
    EXPECT_EQ(loaded.GetSourceData(), "{\\rtf1 picture}");
    EXPECT_EQ(loaded.GetSourceFormat(), "Rich Text Format");
    EXPECT_EQ(loaded.GetGraphicClassName(), kPngGraphicClass);
    EXPECT_TRUE(copy.SameAs(paper));
    // Saving the copy must give the same bytes, which also covers stored details that the
    // description leaves out.
    EXPECT_EQ(WriteObjectToString(copy), bag);
}

TEST(PaperBagTest, ObjectsAreNestedUnderTheirStoredNames)
{
    TPaper paper;
    BuildPaper(paper, "a|#");
    TFastStringStream stream(WriteObjectToString(paper));
    TBagReader reader(stream, static_cast<int32_t>(stream.Size()));
    // Reads must follow the order of writing: paper format, object count, then the nested objects.
    EXPECT_EQ(reader.ReadFormat(), 2);
    EXPECT_EQ(reader.ReadInteger(), 3);
    for (const char* name : {"TPO", "LPO", "GPO"}) {
        std::unique_ptr<TBagReader> nested = reader.ReadObject();
        EXPECT_EQ(nested->FormatName(), name);
        nested->Commit();
    }
}

// The same four objects are loaded under both formats. Format 1 turns the neighbours "a" and "b"
// into "a b", while "c" stays separate because a line break stands between; format 2 keeps all
// three runs.
TEST(PaperBagTest, Format1JoinsNeighbouringRunsWithASpace)
{
    auto objects = [](TBagWriter& w) {
        WriteTextRun(w, "TPO", "Objects[0]", "a");
        WriteTextRun(w, "TPO", "Objects[1]", "b");
        WriteNested(w, "LPO", "Objects[2]", [](TBagWriter& n) {
            // A nested object starts with two format numbers: the first for the level common to
            // paper objects, the second for its own class.
            n.WriteFormat(1);
            n.WriteFormat(1);
        });
        WriteTextRun(w, "TPO", "Objects[3]", "c");
    };
    TPaper old;
    ReadObjectFromString(PaperBag(1, objects, 4), old);
    EXPECT_EQ(DescribePaper(old), "[a b]|[c]");
    TPaper current;
    ReadObjectFromString(PaperBag(2, objects, 4), current);
    EXPECT_EQ(DescribePaper(current), "[a][b]|[c]");
}

TEST(PaperBagTest, StoredNamesIgnoreCase)
{
    TPaper paper;
    auto run = [](TBagWriter& w) { WriteTextRun(w, "tpo", "Objects[0]", "x"); };
    ReadObjectFromString(PaperBag(2, run, 1), paper);
    EXPECT_EQ(DescribePaper(paper), "[x]");
}

// Every failed load leaves the paper empty, whatever it held before.
TEST(PaperBagTest, FailedLoadsLeaveThePaperEmpty)
{
    auto run = [](const char* name) {
        // The name is captured by value because the returned lambda outlives the call that made
        // it.
        return [name](TBagWriter& w) { WriteTextRun(w, name, "Objects[0]", "x"); };
    };
    struct Case {
        const char* what;
        std::string bag;
        std::string message;  // a part of the message
    } const cases[] = {
        {"unknown class", PaperBag(2, run("XPO"), 1), "Unknown paper object class: \"XPO\"."},
        {"newer paper", PaperBag(3, run("TPO"), 1), ""},
        {"newer run",
         PaperBag(
             2,
             [](TBagWriter& w) {
                 WriteNested(w, "TPO", "Objects[0]", [](TBagWriter& n) {
                     // The common level is acceptable here, so only the run's own format 2 can
                     // cause the failure.
                     n.WriteFormat(1);
                     n.WriteFormat(2);
                     n.WriteString("x", "Text");
                 });
             },
             1),
         ""},
        {"newer object level",
         PaperBag(
             2,
             [](TBagWriter& w) {
                 WriteNested(w, "LPO", "Objects[0]", [](TBagWriter& n) {
                     // Here the numbers are swapged round: the common level is too new and the
                     // break's own format is fine.
                     n.WriteFormat(2);
                     n.WriteFormat(1);
                 });
             },
             1),
         ""},
        {"newer picture",
         PaperBag(
             2,
             [](TBagWriter& w) {
                 WriteNested(w, "GPO", "Objects[0]", [](TBagWriter& n) {
                     n.WriteFormat(1);
                     n.WriteFormat(3);
                 });
             },
             1),
         ""},
        {"count beyond the objects", PaperBag(2, run("TPO"), 2), ""},
    };
    for (const Case& c : cases) {
        TPaper paper;
        // The paper starts with content, so being empty afterwards proves that the failed load
        // cleared it.
        BuildPaper(paper, "keep|me#");
        TCountingObserver observer;
        paper.AddObserver(observer);
        const std::string message = MessageOf([&] { ReadObjectFromString(c.bag, paper); });
        EXPECT_NE(message, "") << c.what;
        // An empty expected part is found in any message, so for those rows only the check for a
        // non-empty message counts.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_TRUE(paper.IsEmpty()) << c.what;
        EXPECT_GE(observer.Count, 1) << c.what;
    }
}

TEST(PaperBagTest, LoadingIntoAnEmptyPaperNotifiesOnce)
{
    TPaper source;
    BuildPaper(source, "a|b");
    TPaper paper;
    TCountingObserver observer;
    paper.AddObserver(observer);
    int onChange = 0;
    paper.OnChange = [&](TObject&) { ++onChange; };
    ReadObjectFromString(WriteObjectToString(source), paper);
    EXPECT_EQ(observer.Count, 1);
    // Unlike observers, OnChange is not reduced to one call: it runs three times for the three
    // objects "a", break and "b".
    EXPECT_EQ(onChange, 3);

    // An empty bag into an empty paper changes nothing.
    observer.Count = 0;
    TPaper empty;
    TPaper target;
    // The observer is shared with the first paper, so its count had to be reset before this load.
    target.AddObserver(observer);
    ReadObjectFromString(WriteObjectToString(empty), target);
    EXPECT_EQ(observer.Count, 0);
    EXPECT_EQ(target.Version(), 1);
}

TEST(PaperBagTest, SavingAnEmptyPictureIsAProgrammingError)
{
    TPaper paper;
    // Adding a picture without data is accepted; the assertion comes only on saving.
    paper.AddObject(std::make_unique<TGPO>());
    EXPECT_THROW(WriteObjectToString(paper), EAssertionFailed);
}

}  // namespace
