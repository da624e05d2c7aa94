/*
 * Checks a test object that owns a tree of sections and questions and gives out question codes
 * from a rising counter. Adding to the tree assigns codes, unless allocation is suspended or the
 * content comes from a bag, and a change deep in the tree moves the test's version. Hand-written
 * bags cover older layouts and refused data. Spawning climbs from a question through its sections,
 * the summary flattens the tree into two indexed lists, and paper questions must survive saving,
 * cloning and spawning unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/HeapUsage.h"

using namespace sectiontest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Flat order puts a section's own questions before those of its subsections, whatever order they
// were added in.
std::vector<int64_t> FlatTags(const ToxSection& section)
{
    std::vector<int64_t> tags;
    for (int i = 0; i < section.GetFlatQuestionCount(); ++i)
        tags.push_back(section.GetFlatQuestions(i).GetTag());
    return tags;
}

// A section holding X and a subsection holding Y, built outside any test.
std::unique_ptr<ToxSection> TwoQuestionSection()
{
    // The subsection is added first on purpose of order: X still comes before Y in flat order,
    // because it belongs to the section itself.
    auto section = std::make_unique<ToxSection>();
    section->SetName("Часть");
    auto sub = std::make_unique<ToxSection>();
    sub->AddQuestion(MakeQuestion("Y"));
    section->AddSection(std::move(sub));
    section->AddQuestion(MakeQuestion("X"));
    return section;
}

// The bag of a test in an older layout: the stored-object part, then format's fields.
std::string OldTestBag(uint16_t format, const ToxSection& root, int64_t counter)
{
    TFastMemoryStream s;
    TBagWriter w(s, "oxTest");
    w.WriteFormat(2);  // the stored-object part
    w.WriteFormat(format);
    // Format 1 carries a second format word, which must be 1 for the reader to accept the bag.
    if (format == 1)
        w.WriteFormat(1);
    w.WriteStorable(root, "Section");
    // The fields depend on the format: 2 has the section alone, 3 adds modifiers, 4 adds the
    // scale, 5 adds the counter, and from 6 on the modifiers and the scale are gone while the
    // counter stays.
    if (format >= 3 && format <= 5) {
        ToxModifierList oldModifiers;
        // A list with something in it lets the reading test see that these modifiers do not end up
        // on the root section.
        oldModifiers.Add(std::make_unique<ToxmodSectionMark>("old"));
        w.WriteStorable(oldModifiers, "Modifiers");
    }
    if (format >= 4 && format <= 5) {
        std::unique_ptr<TBagWriter> scale = w.WriteObject("MarkScale", "MarkScale");
        scale->WriteFormat(1);
        scale->WriteInteger(5, "MarkCount");
        scale->Commit();
    }
    // There is no upper bound here, so format 7 gets the layout of 6 and differs from it in the
    // format word alone.
    if (format >= 5)
        w.WriteInt64(counter, "LastUsedQuestionTag");
    w.Commit();
    return s.ToString();
}

TEST(OxTest, ANewTestHandsOutCodesFromOne)
{
    ToxTest test;
    EXPECT_EQ(test.GetSection().GetName(), "Тест");
    EXPECT_TRUE(test.GetSection().IsEmpty());
    EXPECT_EQ(test.GetLastUsedQuestionTag(), 0);

    for (const char* name : {"A", "B", "C"})
        test.GetSection().AddQuestion(MakeQuestion(name));
    EXPECT_THAT(FlatTags(test.GetSection()), ElementsAre(1, 2, 3));
    EXPECT_EQ(test.GetLastUsedQuestionTag(), 3);

    // An added section's questions get the next codes in flat order.
    test.GetSection().AddSection(TwoQuestionSection());
    // The codes 1 to 3 are taken, so X gets 4 and Y gets 5. CollectQuestions fills a vector it is
    // given, hence the lambda that is called on the spot.
    EXPECT_THAT(NamesOf([&] {
                    std::vector<TQuestion*> l;
                    test.GetSection().CollectQuestions(l);
                    return l;
                }()),
                ElementsAre("A", "B", "C", "X", "Y"));
    EXPECT_THAT(FlatTags(test.GetSection()), ElementsAre(1, 2, 3, 4, 5));

    // Deleting never lowers the counter; codes are not reused.
    test.GetSection().DeleteQuestion(2);
    // C was deleted with code 3, and Z still gets 6. Z joins X as an own question of the
    // subsection, ahead of Y one level down, which gives 1, 2, 4, 6, 5.
    test.GetSection().GetSections(0).AddQuestion(MakeQuestion("Z"));
    EXPECT_THAT(FlatTags(test.GetSection()), ElementsAre(1, 2, 4, 6, 5));
    EXPECT_EQ(test.GetLastUsedQuestionTag(), 6);
}

TEST(OxTest, SuspendedAllocationLetsQuestionsKeepTheirCodes)
{
    ToxTest test;
    ToxSection& root = test.GetSection();
    root.AddQuestion(MakeQuestion("A"));
    // A has code 1; the added part brings X with 2 and Y with 3.
    ToxSection& part = root.AddSection(TwoQuestionSection());
    {
        // While this object lives, adding a question leaves its code alone, so X moves to the root
        // and keeps 2. Its destructor resumes allocation, also when the move throws.
        TTagAllocationSuspender suspend(test);
        root.AddQuestion(part.ExtractQuestion(part.GetQuestions(0)));
        EXPECT_EQ(test.GetTagAllocationSuspendCount(), 1);
    }
    EXPECT_EQ(test.GetTagAllocationSuspendCount(), 0);
    EXPECT_THAT(FlatTags(root), ElementsAre(1, 2, 3));
    EXPECT_EQ(root.GetQuestions(1).GetText(), "X");
    // Suspending and resuming must pair up; with the count at 0 a further resume is an assertion
    // failure.
    EXPECT_THROW(test.ResumeTagAllocation(), EAssertionFailed);

    // The counter may be moved ahead of the codes in use; the next question then takes the value
    // after it.
    test.SetLastUsedQuestionTag(100);
    root.AddQuestion(MakeQuestion("B"));
    EXPECT_EQ(root.GetQuestions(2).GetTag(), 101);
}

TEST(OxTest, ChangesInTheTreeMarkTheTestChanged)
{
    ToxTest test;
    ToxSection& part = test.GetSection().AddSection(TwoQuestionSection());
    uint64_t version = test.GetVersion();
    // The changed question sits two sections below the root, so the notice has to pass through the
    // whole chain to reach the test.
    part.GetSections(0).GetQuestions(0).SetPoints(4);
    EXPECT_GT(test.GetVersion(), version);
    version = test.GetVersion();
    // Setting the value the counter already has is no change, so the version must stay where it
    // is.
    test.SetLastUsedQuestionTag(test.GetLastUsedQuestionTag());
    EXPECT_EQ(test.GetVersion(), version);
}

TEST(OxTest, LoadingKeepsStoredCodesAndTheCounter)
{
    ToxTest test;
    test.GetSection().AddQuestion(MakeQuestion("A"));
    test.GetSection().AddSection(TwoQuestionSection());
    test.GetSection().DeleteQuestion(0);
    // The largest code left is 3, so a counter of 40 shows that loading takes the stored value and
    // does not work it out from the questions.
    test.SetLastUsedQuestionTag(40);
    const std::string bag = WriteObjectToString(test);
    EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "oxTest");

    ToxTest loaded;
    // The question already present must be replaced by the load, not kept beside the loaded ones.
    loaded.GetSection().AddQuestion(MakeQuestion("old"));
    ReadObjectFromString(bag, loaded);
    EXPECT_THAT(FlatNames(loaded.GetSection()), ElementsAre("X", "Y"));
    EXPECT_THAT(FlatTags(loaded.GetSection()), ElementsAre(2, 3));
    EXPECT_EQ(loaded.GetLastUsedQuestionTag(), 40);
    // Stored codes stay as they are during a load, but allocation has to be running again
    // afterwards, so the next question gets 41.
    EXPECT_EQ(loaded.GetTagAllocationSuspendCount(), 0);
    loaded.GetSection().AddQuestion(MakeQuestion("new"));
    // The root's own question A was deleted before saving, so the new question is at index 0 while
    // X and Y stay in subsections.
    EXPECT_EQ(loaded.GetSection().GetQuestions(0).GetTag(), 41);

    std::unique_ptr<TStoredObject> copy = test.Clone();
    auto& copied = dynamic_cast<ToxTest&>(*copy);
    EXPECT_THAT(FlatTags(copied.GetSection()), ElementsAre(2, 3));
    EXPECT_EQ(copied.GetLastUsedQuestionTag(), 40);
}

TEST(OxTest, ReadsEveryOlderFormat)
{
    ToxSection root;
    root.SetName("Старый тест");
    // This section belongs to no test, so nothing hands out codes and 7 and 9 can be set directly.
    root.AddQuestion(MakeQuestion("A")).SetTag(7);
    root.AddQuestion(MakeQuestion("B")).SetTag(9);
    const struct {
        uint16_t format;
        // The value passed for writing, which reaches the bag from format 5 on; counter is what
        // the loaded test must show. Formats 1 to 4 have none, so the largest code, 9, is used. A
        // stored 12 wins over 9, while a stored 3 is raised to 9.
        int64_t storedCounter;
        int64_t counter;
    } cases[] = {
        {1, 0, 9},
        {2, 0, 9},
        {3, 0, 9},
        {4, 0, 9},
        {5, 12, 12},
        {6, 15, 15},
        // A counter below a stored code would hand that code out again.
        {6, 3, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ToxTest test;
        ReadObjectFromString(OldTestBag(c.format, root, c.storedCounter), test);
        EXPECT_EQ(test.GetSection().GetName(), "Старый тест");
        EXPECT_THAT(FlatTags(test.GetSection()), ElementsAre(7, 9));
        EXPECT_EQ(test.GetLastUsedQuestionTag(), c.counter);
        // The modifiers stored by formats 3 to 5 are read past and not attached to the root
        // section.
        EXPECT_EQ(test.GetSection().GetModifiers().GetModifierCount(), 0);
    }
}

TEST(OxTest, RefusesNewerFormatsAndABadSecondFormatWord)
{
    ToxSection root;
    std::string bag = OldTestBag(7, root, 0);
    ToxTest test;
    EXPECT_THAT(MessageOf([&] { ReadObjectFromString(bag, test); }),
                HasSubstr("Неизвестный формат данных"));

    TFastMemoryStream s;
    {
        // Written by hand because OldTestBag puts a correct 1 in the second format word.
        TBagWriter w(s, "oxTest");
        w.WriteFormat(2);
        w.WriteFormat(1);
        w.WriteFormat(2);  // must be 1
        w.WriteStorable(root, "Section");
        w.Commit();
    }
    EXPECT_THAT(MessageOf([&] { ReadObjectFromString(s.ToString(), test); }),
                HasSubstr("Неизвестный формат данных"));
}

TEST(OxTest, FormatsQuestionCodes)
{
    const struct {
        int64_t tag;
        TID testID;
        // A test ID of 0 or below leaves the tag on its own, while a tag of 0 is still printed.
        // The last case exceeds 32 bits in both numbers, so neither may be narrowed on the way.
        const char* code;
    } cases[] = {
        {12, 0, "12"},
        {12, 345, "12-345"},
        {12, -5, "12"},
        {0, 1, "0-1"},
        {9000000000LL, 8000000000LL, "9000000000-8000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatQuestionCode(c.tag, c.testID), c.code);
}

TEST(OxTest, IsRegisteredAsACreatableStoredObject)
{
    std::unique_ptr<TStoredObject> obj = TStoredObject::CreateInstanceOf<TStoredObject>("oxTest");
    EXPECT_NE(dynamic_cast<ToxTest*>(obj.get()), nullptr);
    const TClassDescriptor& d = ClassRegistry().GetDescriptor("oxTest");
    const TCategoryDescriptor* stored = d.LookupCategory("catStoredObject");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->ValueOf("Title"), "Тест");
    // "BM" is the signature at the start of a BMP file, so the icon is checked as binary data
    // without fixing its picture.
    EXPECT_EQ(stored->ValueOf("Icon16").substr(0, 2), "BM");
    EXPECT_NE(d.LookupCategory("catCreatable"), nullptr);
    EXPECT_TRUE(ClassRegistry().ClassExists("oxSection"));
}

// ---- spawning through the tree

TEST(OxTestSpawning, AppliesTheQuestionsModifiersThenEachSectionsInnermostFirst)
{
    ToxTest test;
    ToxSection& root = test.GetSection();
    root.GetModifiers().Add(std::make_unique<ToxmodSectionMark>("root"));
    auto s1 = std::make_unique<ToxSection>();
    s1->GetModifiers().Add(std::make_unique<ToxmodSectionMark>("s1"));
    auto s11 = std::make_unique<ToxSection>();
    s11->GetModifiers().Add(std::make_unique<ToxmodSectionMark>("s11a"));
    s11->GetModifiers().Add(std::make_unique<ToxmodSectionMark>("s11b"));
    // The reference stays valid through the moves below: they hand over the unique_ptr of the
    // section and leave the question where it is.
    TQuestion& q = s11->AddQuestion(MakeQuestion("Q"));
    q.GetModifiers().Add(std::make_unique<ToxmodSectionMark>("own"));
    s1->AddSection(std::move(s11));
    root.AddSection(std::move(s1));
    TQuestion& top = root.AddQuestion(MakeQuestion("T"));

    ToxAlterantList alterants;
    std::unique_ptr<TQuestion> spawned = q.CreateSpawned(alterants);
    EXPECT_EQ(spawned->GetSection(), nullptr);
    // "Q" came with the stored question. The other labels follow the climb: the question's own
    // modifier, both of s11 in list order, then s1, then root.
    EXPECT_THAT(spawned->GetLabelList(), ElementsAre("Q", "own", "s11a", "s11b", "s1", "root"));
    std::vector<std::string> recorded;
    for (int i = 0; i < alterants.GetAlterantCount(); ++i)
        recorded.push_back(dynamic_cast<const ToxaltSectionMark&>(alterants.GetAlterants(i)).Mark);
    // Five alterants for six labels: "Q" was copied and not applied, so it leaves no record.
    EXPECT_THAT(recorded, ElementsAre("own", "s11a", "s11b", "s1", "root"));

    // Replaying the recorded list on a fresh copy of the source rebuilds the same question.
    ToxAlterantList stored;
    // Going through a bag checks that the alterants hold what a replay needs once the original
    // list is gone.
    ReadObjectFromString(WriteObjectToString(alterants), stored);
    std::unique_ptr<TQuestion> replayed = q.Clone();
    replayed = stored.Apply(std::move(replayed));
    EXPECT_EQ(WriteObjectToString(*replayed), WriteObjectToString(*spawned));

    ToxAlterantList topAlterants;
    // T lies directly in the root, so the modifiers of s1 and s11 must not touch it.
    EXPECT_THAT(top.CreateSpawned(topAlterants)->GetLabelList(), ElementsAre("T", "root"));
    EXPECT_EQ(topAlterants.GetAlterantCount(), 1);
}

// ---- the summary

TEST(CommonTestInfo, SummarisesTheTreeInPreOrderAndFlatOrder)
{
    ToxTest test;
    ToxSection& root = test.GetSection();
    root.AddQuestion(MakeQuestion("A"));
    root.AddQuestion(std::make_unique<TSectionOtherQuestion>());
    auto child = std::make_unique<ToxSection>();
    child->SetName("Глава");
    child->AddSection(std::make_unique<ToxSection>());
    // D is added before C but receives the higher code: codes are given when the finished child
    // joins the test, in flat order, so C gets 3 and D gets 4.
    child->GetSections(0).AddQuestion(MakeQuestion("D"));
    child->AddQuestion(MakeQuestion("C"));
    root.AddSection(std::move(child));

    std::unique_ptr<TCommonTestInfo> info = root.CreateCommonTestInfo();
    ASSERT_EQ(info->GetSectionCount(), 3);
    const struct {
        const char* name;
        int32_t parent;
        const char* fullName;
    } sections[] = {
        {"Тест", -1, "Тест"},
        {"Глава", 0, "Глава - Тест"},
        {"", 1, "<безымянный> - Глава - Тест"},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(info->GetSections(i).Name, sections[i].name);
        // Sections are listed parents first, so a parent's index is smaller than its child's, and
        // -1 marks the root.
        EXPECT_EQ(info->GetSections(i).ParentIndex, sections[i].parent);
        // The full name runs from the section outwards. An unnamed section shows a placeholder
        // here, while its Name stays empty.
        EXPECT_EQ(info->GetFullName(i), sections[i].fullName);
    }
    ASSERT_EQ(info->GetQuestionCount(), 4);
    const struct {
        int32_t section;
        const char* className;
        const char* typeLabel;
        int64_t tag;
    } questions[] = {
        {0, "SectionTestQuestion", "РЗД", 1},
        {0, "SectionOtherQuestion", "", 2},
        {1, "SectionTestQuestion", "РЗД", 3},  // C: own questions come before subsections
        {2, "SectionTestQuestion", "РЗД", 4},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info->GetQuestions(i).SectionIndex, questions[i].section);
        EXPECT_EQ(info->GetQuestions(i).ClassName, questions[i].className);
        EXPECT_EQ(info->GetQuestions(i).TypeLabel, questions[i].typeLabel);
        EXPECT_EQ(info->GetQuestions(i).Tag, questions[i].tag);
        // Question i of the summary is flat question i of the tree, so an index found in one can
        // be used in the other.
        EXPECT_EQ(info->GetQuestions(i).Tag, root.GetFlatQuestions(i).GetTag());
    }
    EXPECT_EQ(MessageOf([&] { info->GetSections(3); }),
              "CommonTestInfo: Bad section index 3 (count = 3).");
    EXPECT_EQ(MessageOf([&] { info->GetFullName(-1); }),
              "CommonTestInfo: Bad section index -1 (count = 3).");
    EXPECT_EQ(MessageOf([&] { info->GetQuestions(-1); }),
              "CommonTestInfo: Bad question index -1 (count = 4).");

    TFastMemoryStream s;
    info->SaveToStream(s);
    // Saving leaves the position at the end of what was written, so it goes back to 0 before
    // reading.
    s.SetPosition(0);
    TInputStream input(s, static_cast<int32_t>(s.Size()));
    TCommonTestInfo loaded;
    loaded.LoadFromStream(input);
    // Nothing may be left over: the loader has to stop exactly where the summary ends, since other
    // data could follow it in a stream.
    EXPECT_EQ(input.Remaining(), 0);
    ASSERT_EQ(loaded.GetSectionCount(), 3);
    ASSERT_EQ(loaded.GetQuestionCount(), 4);
    // The stream holds names and parent indexes but no full names, so this one is put together
    // after loading.
    EXPECT_EQ(loaded.GetFullName(2), "<безымянный> - Глава - Тест");
    EXPECT_EQ(loaded.GetQuestions(3).Tag, 4);
    EXPECT_EQ(loaded.GetQuestions(1).ClassName, "SectionOtherQuestion");
}

// Stream form: version word 1, Int32 section count, per section version word 1, sized name,
// Int32 parent; Int32 question count, per question version word 2, Int32 section, sized
// class name, sized type label, Int64 tag (all little-endian, sized = Int32 length + bytes).
const unsigned char kOneQuestionInfo[] = {
    0x01, 0x00,                                      // version
    0x01, 0x00, 0x00, 0x00,                          // one section
    0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 'R',         // version, "R"
    0xFF, 0xFF, 0xFF, 0xFF,                          // parent -1
    0x01, 0x00, 0x00, 0x00,                          // one question
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00,              // version, section 0
    0x01, 0x00, 0x00, 0x00, 'K',                     // "K"
    0x01, 0x00, 0x00, 0x00, 'L',                     // "L"
    0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // tag 261
};

std::string OneQuestionInfo()
{
    // The length is passed explicitly because the second byte is already zero; a constructor that
    // looks for a terminator would keep one byte of the 45.
    return std::string(reinterpret_cast<const char*>(kOneQuestionInfo), sizeof kOneQuestionInfo);
}

TEST(CommonTestInfo, WritesTheDocumentedStreamForm)
{
    TCommonTestInfo info;
    info.AddSection("R", -1);
    // 261 is 0x0105, so its two lowest bytes, 05 and 01, differ and a wrong byte order would show.
    info.AddQuestion(0, "K", "L", 261);
    TFastMemoryStream s;
    info.SaveToStream(s);
    EXPECT_EQ(s.ToString(), OneQuestionInfo());
}

TEST(CommonTestInfo, RefusesBadStreamsAndStaysEmpty)
{
    using namespace std::string_literals;
    const struct {
        // Position in kOneQuestionInfo. The question's section index, for example, is at 23: 2 for
        // the version, 4 for the section count, 7 for the section's version and name, 4 for its
        // parent, 4 for the question count and 2 for the question's version.
        size_t offset;
        // The s suffix keeps embedded zeros, so "\0\0\0\0"s has four bytes; converted from a plain
        // literal it would be empty and patch nothing.
        std::string patch;
        const char* message;
    } cases[] = {
        {0, "\x02"s, "Неизвестный формат данных"},             // summary version
        {6, "\x02"s, "Неизвестный формат данных"},             // section version
        {21, "\x01"s, "Неизвестный формат данных"},            // question version
        {13, "\0\0\0\0"s, "Bad parent index 0 of section 0"},  // its own parent
        {13, "\xFE\xFF\xFF\xFF"s, "Bad parent index -2 of section 0"},
        {23, "\x01"s, "Bad section index 1 of question 0"},
        {23, "\xFF\xFF\xFF\xFF"s, "Bad section index -1 of question 0"},
        {2, "\x02"s, "Insufficient data"},  // two sections announced, one present
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string bytes = OneQuestionInfo();
        // The patch has the same length as what it covers, so later fields stay in place. With the
        // section count set to 2, the question list is read as a section: 01 00 passes as its
        // version, then 00 00 02 00 as a name length of 131072, far more than is left.
        bytes.replace(c.offset, c.patch.size(), c.patch);
        TFastStringStream s(bytes);
        TInputStream input(s, static_cast<int32_t>(bytes.size()));
        TCommonTestInfo info;
        // This entry must be gone after the failure: a refused load leaves an empty summary,
        // neither the old content nor half of the new.
        info.AddSection("before", -1);
        std::string message = MessageOf([&] { info.LoadFromStream(input); });
        EXPECT_THAT(message, HasSubstr(c.message));
        EXPECT_EQ(info.GetSectionCount(), 0);
        EXPECT_EQ(info.GetQuestionCount(), 0);
    }
}

// Each section of the chain lies inside the one before, so the deepest one's full name is as
// long as the whole chain: keeping every full name would take the square of the depth.
TEST(CommonTestInfo, ADeepChainTakesMemoryInProportionToItsLength)
{
    constexpr int kDepth = 20000;
    TCommonTestInfo built;
    // Section 0 gets parent -1, and section i gets i - 1, which makes a single chain.
    for (int i = 0; i < kDepth; ++i)
        built.AddSection("a", i - 1);
    TFastMemoryStream written;
    built.SaveToStream(written);
    const std::string bytes = written.ToString();
    // A section takes 11 bytes: version 2, name length 4, name 1, parent 4. With the 6 bytes in
    // front and the question count behind, that is 220010 for 20000 sections.
    ASSERT_EQ(bytes.size(), size_t{2 + 4 + kDepth * (2 + 4 + 1 + 4) + 4});
    TFastStringStream s(bytes);
    TInputStream input(s, static_cast<int32_t>(bytes.size()));

    // Measured after the input bytes exist, so the difference covers the loaded summary. The limit
    // comes to 20000 * 256 = 5120000 bytes.
    const int64_t before = HeapBytesInUse();
    TCommonTestInfo loaded;
    loaded.LoadFromStream(input);
    // A few hundred bytes a section at most; the full names alone would take some 800 MB.
    EXPECT_LT(HeapBytesInUse() - before, int64_t{kDepth} * 256);

    EXPECT_EQ(loaded.GetFullName(0), "a");
    EXPECT_EQ(loaded.GetFullName(2), "a - a - a");
    const std::string deepest = loaded.GetFullName(kDepth - 1);
    // 20000 names of one letter and 19999 separators of three characters: 20000 + 59997 = 79997,
    // the same as 4 * 20000 - 3.
    EXPECT_EQ(deepest.size(), size_t{4 * kDepth - 3});
    EXPECT_EQ(deepest.find_first_not_of("a -"), std::string::npos);
    TFastMemoryStream again;
    loaded.SaveToStream(again);
    EXPECT_EQ(again.ToString(), bytes);
}

// ---- paper questions

class TBadPaperQuestion : public TSectionTestQuestion {
    OX_CLASS(TBadPaperQuestion, TSectionTestQuestion);

protected:
    void SaveDataInternal(TBagWriter& writer) const override
    {
        // Calls TQuestion's version directly and so skips the paper level, whose place is taken by
        // the lines below with format 2, a number the reader must refuse.
        TQuestion::SaveDataInternal(writer);
        writer.WriteFormat(2);
        writer.WriteStorable(GetQuestion(), "Question");
    }
};

TEST(PaperQuestion, KeepsItsTextInAPaper)
{
    ToxTest test;
    auto made = std::make_unique<TSectionTestQuestion>();
    made->GetQuestion().SetText("Сколько будет\rдва плюс два?");
    TQuestion& q = test.GetSection().AddQuestion(std::move(made));
    auto& paper = dynamic_cast<TPaperQuestion&>(q);
    // The line break inside the paper comes out as a space in the plain text.
    EXPECT_EQ(q.GetText(), "Сколько будет два плюс два?");

    uint64_t version = test.GetVersion();
    // The paper is changed directly and not through the question, yet the change has to reach the
    // test's version.
    paper.GetQuestion().AppendText(" Ответ");
    EXPECT_GT(test.GetVersion(), version);

    version = q.GetVersion();
    // The search ignores case, so "ДВА" matches both "два", and the result is the number of
    // replacements.
    EXPECT_EQ(q.ReplaceText("ДВА", "три"), 2);
    EXPECT_EQ(q.GetText(), "Сколько будет три плюс три? Ответ");
    EXPECT_GT(q.GetVersion(), version);

    auto copy = std::make_unique<TSectionTestQuestion>();
    ReadObjectFromString(WriteObjectToString(q), *copy);
    EXPECT_EQ(copy->GetText(), q.GetText());
    EXPECT_TRUE(copy->GetQuestion().SameAs(paper.GetQuestion()));

    TBadPaperQuestion bad;
    TSectionTestQuestion target;
    EXPECT_THAT(MessageOf([&] { ReadObjectFromString(WriteObjectToString(bad), target); }),
                HasSubstr("Неизвестный формат данных"));
}

// A question whose text is one picture: the paper level is written by hand, so that it can
// hold what no picture would write.
class TPicturePaperQuestion : public TSectionTestQuestion {
    OX_CLASS(TPicturePaperQuestion, TSectionTestQuestion);

public:
    // Goes into the bag as it is, without the checks a real picture would make when saving.
    std::string Data;
    std::string SourceFormat;

protected:
    void SaveDataInternal(TBagWriter& writer) const override
    {
        // The paper level is skipped here as in TBadPaperQuestion, but its format word is the
        // accepted 1, so loading gets as far as the picture.
        TQuestion::SaveDataInternal(writer);
        writer.WriteFormat(1);
        std::unique_ptr<TBagWriter> paper = writer.WriteObject("Paper", "Question");
        paper->WriteFormat(2);
        paper->WriteInteger(1, "ObjectCount");
        std::unique_ptr<TBagWriter> picture = paper->WriteObject("GPO", "Objects[0]");
        picture->WriteFormat(1);
        picture->WriteFormat(2);
        TFastStringStream data(Data);
        picture->WriteBinary(data, "Data");
        picture->WriteString(SourceFormat, "SourceFormat");
        TFastStringStream noSource(std::string("\x03\x00", 2));  // raw deflate of nothing
        picture->WriteBinary(noSource, "SourceData");
        picture->WriteCardinal(0, "SourceCrc32");
        picture->WriteInteger(0, "SourceSize");
        picture->Commit();
        paper->Commit();
    }
};

TEST(PaperQuestion, AnyStoredClipboardFormatKeepsTheTestWhole)
{
    ToxTest test;
    auto made = std::make_unique<TSectionTestQuestion>();
    auto picture = std::make_unique<TGPO>();
    // These three bytes are no real PNG image; the test needs them carried through unchanged, not
    // drawn.
    TFastStringStream bytes("png");
    picture->SetGraphic(kPngGraphicClass, bytes);
    picture->SetSourceData("source");
    picture->SetSourceFormat("CF_ENHMETAFILE");  // written by some other program
    made->GetQuestion().AddObject(std::move(picture));
    test.GetSection().AddQuestion(std::move(made));

    const std::string bag = WriteObjectToString(test);
    ToxTest loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(WriteObjectToString(loaded), bag);
    TQuestion& q = loaded.GetSection().GetQuestions(0);
    const auto& stored =
        static_cast<const TGPO&>(dynamic_cast<TPaperQuestion&>(q).GetQuestion().GetObjects(0));
    EXPECT_EQ(stored.GetSourceFormat(), "CF_ENHMETAFILE");
    // An unfamiliar format name is kept for saving but is not used to offer the source to the
    // clipboard.
    EXPECT_FALSE(stored.OffersSourceToClipboard());
    EXPECT_EQ(WriteObjectToString(*q.Clone()), WriteObjectToString(q));
    ToxAlterantList alterants;
    // The test has no modifiers here, so the spawned copy must match the stored question byte for
    // byte, picture included.
    EXPECT_EQ(WriteObjectToString(*q.CreateSpawned(alterants)), WriteObjectToString(q));
    EXPECT_EQ(WriteObjectToString(*loaded.Clone()), bag);
}

TEST(PaperQuestion, AnEmptyStoredPictureIsRefusedOnLoad)
{
    TPicturePaperQuestion stored;
    // The graphic's class name comes first, as a four-byte length of 9 and the text "PngObject",
    // then the three data bytes: 4 + 9 + 3 = 16. The length is given because the prefix contains
    // zeros.
    stored.Data = std::string("\x09\0\0\0PngObjectpng", 16);
    stored.SourceFormat = "Drawing Format";
    TSectionTestQuestion q;
    // The same hand-written layout has to load while the data is whole; otherwise the refusal
    // below could come from some other part of the bag.
    ReadObjectFromString(WriteObjectToString(stored), q);  // a whole picture loads
    EXPECT_EQ(q.GetQuestion().GetObjectCount(), 1);

    stored.Data.clear();
    // q still holds the picture from the first load, so this also shows that a failed load drops
    // the earlier content.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(WriteObjectToString(stored), q); }),
              "Damaged picture data: the picture is empty.");
    // Nothing unsaveable was kept: the question saves, clones and spawns as before.
    EXPECT_TRUE(q.GetQuestion().IsEmpty());
    TSectionTestQuestion copy;
    ReadObjectFromString(WriteObjectToString(q), copy);
    EXPECT_TRUE(copy.GetQuestion().IsEmpty());
    // The results are dropped; what counts is that cloning and spawning do not throw after the
    // failed load.
    q.Clone();
    ToxAlterantList alterants;
    q.CreateSpawned(alterants);
}

}  // namespace
