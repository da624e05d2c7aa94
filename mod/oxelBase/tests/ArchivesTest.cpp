/*
 * Checks how archived works, their headers, users and items, and stored questions are saved,
 * loaded, copied and refused. Most tests build an object, write it to a bag, read that into a
 * fresh or already filled target and compare the two. LocateArcData and Inflate open the
 * compressed block of a work, and WorkWithPlainArcData packs chosen bytes into a new one, so that
 * damage can be placed at either layer. Older and malformed bags are written by hand with
 * TBagWriter, where the order of the calls is the format. Several refusal tests also check that
 * the target kept its former contents.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/tests/ArchiveKit.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

using namespace archivekit;
using choicekit::kNewerFormat;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Expected when the compressed data is broken or disagrees with the size its contents declare. A
// wrong header inside an intact stream gives other messages.
const char kDamaged[] = "Decompression error.";

// The ArcData block of a saved work: its bag, the offset of the block's bytes and their count.
struct TArcDataBlock {
    std::string bag;
    // offset + size equals bag.size(), because the block is the last thing in the bag.
    size_t offset = 0;
    size_t size = 0;
};

// Reads the bag only far enough to learn the length of the block, then counts back from the end.
// In a bag of 500 bytes with a block of 380, the offset is 120. This holds only without a pocket,
// hence pfNoPocket.
TArcDataBlock LocateArcData(const ToxArcTest& work)
{
    TArcDataBlock block;
    block.bag = WriteObjectToString(work, pfNoPocket);
    // Without a pocket the block's bytes end the bag; its size stands right before them.
    TFastStringStream s(block.bag);
    TBagReader reader(s, static_cast<int32_t>(block.bag.size()));
    // Both format numbers have to be consumed, in this order, before the reader stands at the
    // block.
    reader.ReadFormat();  // stored object
    reader.ReadFormat();  // work
    TFastMemoryStream data;
    reader.ReadBinary(data);
    block.size = static_cast<size_t>(data.Size());
    block.offset = block.bag.size() - block.size;
    return block;
}

// Collects the output in pieces of up to 4096 bytes until Read returns zero or less, so the
// inflated size need not be known beforehand.
std::string Inflate(const std::string& packed)
{
    TFastStringStream source(packed);
    TDecompressionStream inflater(source, false);
    std::string out;
    char buffer[4096];
    for (int32_t n; (n = inflater.Read(buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

}  // namespace

// ---- whole works

TEST(ArcTest, WrittenAndReadBackComparesEqualFieldByField)
{
    // Covers the three ways to get a work: reading a bag, cloning, and creation by registry name.
    // Writing the loaded work again and comparing bytes also catches saved fields that
    // ExpectSameArchive does not list.
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    for (TPocketFlag pocket : {pfWritePocket, pfNoPocket}) {
        const std::string bag = WriteObjectToString(*work, pocket);
        EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "oxArcTest");
        ToxArcTest loaded;
        ReadObjectFromString(bag, loaded);
        ExpectSameArchive(loaded, *work);
        // Nothing is lost on the way: written again, the same bytes come out.
        EXPECT_EQ(WriteObjectToString(loaded, pocket), bag);
    }
    std::unique_ptr<TStoredObject> clone = work->Clone();
    // The cast to a reference throws if Clone returned another class, so a wrong type fails the
    // test at once.
    ExpectSameArchive(dynamic_cast<ToxArcTest&>(*clone), *work);
    // The stored objects are created by their registry names.
    std::unique_ptr<TStoredObject> created =
        TStoredObject::CreateInstanceOf<TStoredObject>("oxArcTest");
    EXPECT_NE(dynamic_cast<ToxArcTest*>(created.get()), nullptr);
}

TEST(ArcTest, ArcDataIsMaximallyCompressedAndHoldsTheInnerBag)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    const TArcDataBlock block = LocateArcData(*work);
    const std::string packed = block.bag.substr(block.offset, block.size);
    // Guards the two byte accesses below.
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(packed[0]), 0x78);  // deflate, 32 KiB window
    // The second byte carries the level, and 0x9C here would mean the default one. The pair also
    // has to be a multiple of 31 when read as a big-endian number: 0x78DA is 30938, or 31 * 998.
    EXPECT_EQ(static_cast<uint8_t>(packed[1]), 0xDA);  // maximum compression
    const std::string inner = Inflate(packed);
    TFastStringStream s(inner);
    TBagReader reader(s, static_cast<int32_t>(inner.size()));
    EXPECT_EQ(reader.FormatName(), "");
    std::unique_ptr<TBagReader> header = reader.ReadObject();
    EXPECT_EQ(header->FormatName(), "oxArcHeader");
    // No field of the header is read. The nested reader is closed and released first, and the
    // outer one then has to stand behind the whole header, at the user count.
    header->Commit();
    header.reset();
    EXPECT_EQ(reader.ReadInteger(), 2);  // UserCount
}

TEST(ArcTest, EmptyWorkStillCarriesItsHeader)
{
    ToxArcTest work;
    work.Header().TestName = "Пустой";
    work.Header().SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Тест", -1));
    // With no users or items, the name can still be found as plain bytes once the block is
    // inflated.
    const TArcDataBlock block = LocateArcData(work);
    const std::string inner = Inflate(block.bag.substr(block.offset, block.size));
    EXPECT_NE(inner.find("Пустой"), std::string::npos);

    ToxArcTest loaded;
    ReadObjectFromString(WriteObjectToString(work), loaded);
    EXPECT_EQ(loaded.Header().TestName, "Пустой");
    EXPECT_THAT(loaded.Users, IsEmpty());
    EXPECT_THAT(loaded.Items, IsEmpty());
    ExpectSameArchive(loaded, work);
}

TEST(ArcTest, LoadingReplacesEverythingAndKeepsTheHeaderObject)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    std::unique_ptr<ToxArcTest> target = MakeOtherArchive();
    // The address must survive loading, because a ToxArcUser may point at its header through its
    // Header field; a new header object would leave such pointers dangling.
    const ToxArcHeader* header = &target->Header();
    ReadObjectFromString(WriteObjectToString(*work), *target);
    EXPECT_EQ(&target->Header(), header);
    ExpectSameArchive(*target, *work);
}

// Each row damages its own copy of the same intact bag and loads it into a work that already has
// contents. The load must report damage and leave the target's bag unchanged byte for byte.
TEST(ArcTest, DamagedArcDataIsRefusedAndNothingChanges)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    const TArcDataBlock block = LocateArcData(*work);
    struct Row {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    // The lambdas rely on the block being last in the bag: b.back() is then the final byte of the
    // zlib checksum, and offset + size / 2 falls inside the deflate data.
    const Row rows[] = {
        {"a flipped bit in the deflate data",
         [&](std::string& b) { b[block.offset + block.size / 2] ^= 0x10; }},
        {"a flipped bit in the checksum", [&](std::string& b) { b.back() ^= 0x01; }},
        {"a bad zlib header", [&](std::string& b) { b[block.offset] = 0x00; }},
        {"the data cut short inside the block",
         [&](std::string& b) {
             // The block and the bag shrink together, so only the compressed data is short.
             const size_t cut = 10;
             // Removing bytes from the end of the bag removes them from the end of the block, so
             // three sizes have to shrink by the same 10. Otherwise the bag itself would be
             // malformed and the load could fail before it reached the inflater.
             b.resize(b.size() - cut);
             TFixedMemoryStream patch(b.data(), static_cast<int32_t>(b.size()));
             const auto blockSize = static_cast<int32_t>(block.size - cut);
             // The 32-bit length of the block occupies the four bytes just before its data.
             patch.SetPosition(static_cast<int64_t>(block.offset) - 4);
             WriteStreamInteger(patch, blockSize);
             // The bag's header sizes: total and data size (no pocket).
             const auto nameLength = static_cast<int64_t>(std::string("oxArcTest").size());
             // Skips the magic number and the name length, four bytes each, and the name: 8 + 9 =
             // 17 for "oxArcTest". The total size stands at 17 and the data size at 21.
             patch.SetPosition(8 + nameLength);
             const int32_t total = ReadStreamInteger(patch) - static_cast<int32_t>(cut);
             const int32_t data = ReadStreamInteger(patch) - static_cast<int32_t>(cut);
             // The two reads moved the position on by eight bytes, so it is set back before both
             // sizes are overwritten.
             patch.SetPosition(8 + nameLength);
             WriteStreamInteger(patch, total);
             WriteStreamInteger(patch, data);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string bag = block.bag;
        row.damage(bag);
        std::unique_ptr<ToxArcTest> target = MakeOtherArchive();
        const std::string before = BagOf(*target);
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(bag, *target); }), kDamaged);
        EXPECT_EQ(BagOf(*target), before);
    }
}

TEST(ArcTest, DataAfterTheCompressedStreamIsDamage)
{
    // A work whose block carries a valid stream followed by one more byte.
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    const TArcDataBlock block = LocateArcData(*work);
    TFastMemoryStream s;
    {
        TBagWriter w(s, "oxArcTest", pfNoPocket);
        // Format 2 belongs to the stored-object part and format 1 to the work, the same pair that
        // LocateArcData reads.
        w.WriteFormat(2);
        w.WriteFormat(1);
        TFastMemoryStream packed;
        // The extra byte is counted in the block's length, so the bag is well formed and only the
        // end of the compressed stream reveals the surplus.
        const std::string bytes = block.bag.substr(block.offset, block.size) + "!";
        packed.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        w.WriteBinary(packed, "ArcData");
        w.Commit();
    }
    ToxArcTest target;
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(s.ToString(), target); }), kDamaged);
}

namespace {

// A work whose ArcData is the given plain bytes, compressed.
std::string WorkWithPlainArcData(const std::string& plain)
{
    // Compresses at the maximum level, as a saved work does, and wraps the result in a bag with
    // the current formats. Tests can so choose the inner bytes freely while both outer layers stay
    // intact.
    TFastMemoryStream packed;
    {
        TCompressionStream deflater(clMax, packed, false, false);
        // An empty string skips the write but still reaches Finish, so the stream is ended
        // properly even with no content.
        if (!plain.empty())
            deflater.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
        deflater.Finish();
    }
    TFastMemoryStream s;
    TBagWriter w(s, "oxArcTest");
    w.WriteFormat(2);
    w.WriteFormat(1);
    w.WriteBinary(packed, "ArcData");
    w.Commit();
    return s.ToString();
}

// The fields that open a bag: magic number, name with its length, and total size. With an empty
// name they take 4 + 4 + 4 = 12 bytes.
std::string InnerHeader(int32_t magic, const std::string& name, int32_t totalSize)
{
    TFastMemoryStream s;
    WriteStreamInteger(s, magic);
    WriteStreamSizedString(s, name);
    WriteStreamInteger(s, totalSize);
    return s.ToString();
}

}  // namespace

// Separates two kinds of refusal. If the inflated bytes are fewer or more than the inner header
// calls for, the message is that of damaged compression; if the header itself is wrong, the bag's
// own message comes through.
TEST(ArcTest, InnerBagIsInflatedOnlyAsFarAsItsHeaderDeclares)
{
    struct Row {
        const char* name;
        std::string plain;
        std::string error;
    };
    // The inner bag of a good work, which several rows cut or extend by a little.
    const std::string valid = Inflate([] {
        std::unique_ptr<ToxArcTest> work = MakeFullArchive();
        const TArcDataBlock block = LocateArcData(*work);
        return block.bag.substr(block.offset, block.size);
    }());
    // The header with an empty name is 12 bytes long, so 11 is the longest cut that still leaves
    // it incomplete. The size 0x7FFFFFF0 is close to the largest positive 32-bit value, with only
    // three bytes behind it.
    const Row rows[] = {
        {"nothing at all", "", kDamaged},
        {"a header cut short", valid.substr(0, 11), kDamaged},
        {"a huge declared size over a few bytes", InnerHeader(kBagMagic, "", 0x7FFFFFF0) + "abc",
         kDamaged},
        {"one byte more than declared", valid + "x", kDamaged},
        {"one byte less than declared", valid.substr(0, valid.size() - 1), kDamaged},
        {"not a bag", InnerHeader(0x12345678, "", 100), "Incorrect object data block."},
        {"a named inner bag", InnerHeader(kBagMagic, "x", 100), "Incorrect object data block."},
        {"a declared size below the minimum", InnerHeader(kBagMagic, "", 3),
         "Read error: bad total size 3."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ToxArcTest> target = MakeOtherArchive();
        const std::string before = BagOf(*target);
        EXPECT_EQ(
            MessageOf([&] { ReadObjectFromString(WorkWithPlainArcData(row.plain), *target); }),
            row.error);
        EXPECT_EQ(BagOf(*target), before);
    }
    // The counterpart to the rows: the unchanged bytes load through the same helper, so the
    // refusals come from the changes and not from the wrapping. A freshly built work can be the
    // expected one because its spawns are seeded.
    ToxArcTest loaded;
    ReadObjectFromString(WorkWithPlainArcData(valid), loaded);
    ExpectSameArchive(loaded, *MakeFullArchive());
}

TEST(ArcTest, ItemsMustNameAnArchivedQuestion)
{
    // The nearest values on either side of the valid range 0..1, as the full work has two question
    // headers. Writing lets them pass; the check is made on loading.
    for (int32_t baseIndex : {-1, 2}) {
        std::unique_ptr<ToxArcTest> work = MakeFullArchive();
        work->Items[1]->BaseIndex = baseIndex;
        ToxArcTest target;
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(WriteObjectToString(*work), target); }),
                  Format("oxArcTest: Bad base index %d of item 1 (count = 2).", baseIndex));
        EXPECT_THAT(target.Items, IsEmpty());
    }
}

TEST(ArcTest, NewerFormatsOfEveryPartAreRefused)
{
    // Each row writes one part with its format one above the newest.
    const auto bagOf = [](const std::string& name, uint16_t format) {
        // Writes a format number and nothing else. The refusal must therefore come from the number
        // itself, before any field is read.
        TFastMemoryStream s;
        TBagWriter w(s, name);
        w.WriteFormat(format);
        w.Commit();
        return s.ToString();
    };
    struct Row {
        std::string bag;
        std::function<std::unique_ptr<TObject>()> make;
    };
    TFastMemoryStream workBag;
    {
        // A stored object starts with two numbers, that of the stored-object part and its own. The
        // first stays at the accepted 2, and only the second is raised above its newest value of
        // 1; the same goes for the question bag below.
        TBagWriter w(workBag, "oxArcTest");
        w.WriteFormat(2);
        w.WriteFormat(2);
        w.Commit();
    }
    TFastMemoryStream questionBag;
    {
        TBagWriter w(questionBag, "StoredQuestion");
        w.WriteFormat(2);
        w.WriteFormat(2);
        w.Commit();
    }
    // The header and the work options are at format 2, so their rows use 3. The section header,
    // question header, user and item are at format 1 and use 2.
    const Row rows[] = {
        {workBag.ToString(), [] { return std::make_unique<ToxArcTest>(); }},
        {questionBag.ToString(), [] { return std::make_unique<TStoredQuestion>(); }},
        {bagOf("oxArcHeader", 3), [] { return std::make_unique<ToxArcHeader>(); }},
        {bagOf("oxArcSectionHeader", 2), [] { return std::make_unique<ToxArcSectionHeader>(); }},
        {bagOf("oxArcQuestionHeader", 2), [] { return std::make_unique<ToxArcQuestionHeader>(); }},
        {bagOf("oxArcUser", 2), [] { return std::make_unique<ToxArcUser>(); }},
        {bagOf("oxArcItem", 2), [] { return std::make_unique<ToxArcItem>(); }},
        {bagOf("oxWorkOptions", 3), [] { return std::make_unique<ToxWorkOptions>(); }},
    };
    for (const Row& row : rows) {
        std::unique_ptr<TObject> obj = row.make();
        SCOPED_TRACE(obj->ClassName());
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.bag, *obj); }), kNewerFormat);
    }
}

TEST(ArcTest, OlderStoredObjectPartIsAccepted)
{
    // The first stored-object format listed identifiers before the class's own data.
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    // Only the outer layer is older here: the compressed block is taken unchanged from a current
    // bag.
    const TArcDataBlock block = LocateArcData(*work);
    TFastMemoryStream s;
    {
        TBagWriter w(s, "oxArcTest");
        // In this format the count and the identifiers come between the two format numbers. A
        // reader that did not consume them would take the count for the class's own format.
        w.WriteFormat(1);
        w.WriteInteger(2, "IDCount");
        w.WriteID(10, "IDs[0]");
        w.WriteID(11, "IDs[1]");
        w.WriteFormat(1);
        TFastMemoryStream packed;
        packed.WriteBuffer(block.bag.data() + block.offset, static_cast<int32_t>(block.size));
        w.WriteBinary(packed, "ArcData");
        w.Commit();
    }
    ToxArcTest loaded;
    ReadObjectFromString(s.ToString(), loaded);
    ExpectSameArchive(loaded, *work);
}

// ---- header

TEST(ArcHeader, FullNamesWalkUpToTheRoot)
{
    // The names are asked of a loaded header, so they depend on the parent links that went through
    // the bag. Section 2 leads to 1, then to 0, where -1 ends the walk; its empty name shows as a
    // placeholder.
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    ToxArcTest loaded;
    ReadObjectFromString(WriteObjectToString(*work), loaded);
    const ToxArcHeader& h = loaded.Header();
    EXPECT_EQ(h.GetSectionFullName(0), "Тест");
    EXPECT_EQ(h.GetSectionFullName(1), "Глава 1 - Тест");
    EXPECT_EQ(h.GetSectionFullName(2), "<безымянный> - Глава 1 - Тест");
    EXPECT_EQ(h.GetSectionFullName(3), "Глава 2 - Тест");
}

TEST(ArcHeader, SectionAndQuestionLinksMustPointBackIntoTheLists)
{
    struct Row {
        const char* name;
        std::function<void(ToxArcHeader&)> damage;
        const char* error;
    };
    // A parent has to be -1 or an index below the section's own, which means that a walk up to the
    // root always ends. A question's section has to be in 0..3 here, so 4 is the first index past
    // the list.
    const Row rows[] = {
        {"parent after its child", [](ToxArcHeader& h) { h.SectionHeaders[1]->ParentSection = 2; },
         "oxArcHeader: Bad parent index 2 of section 1."},
        {"own parent", [](ToxArcHeader& h) { h.SectionHeaders[2]->ParentSection = 2; },
         "oxArcHeader: Bad parent index 2 of section 2."},
        {"parent below -1", [](ToxArcHeader& h) { h.SectionHeaders[3]->ParentSection = -2; },
         "oxArcHeader: Bad parent index -2 of section 3."},
        {"missing section", [](ToxArcHeader& h) { h.QuestionHeaders[1]->SectionIndex = 4; },
         "oxArcHeader: Bad section index 4 of question 1."},
        {"negative section", [](ToxArcHeader& h) { h.QuestionHeaders[0]->SectionIndex = -1; },
         "oxArcHeader: Bad section index -1 of question 0."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ToxArcTest> work = MakeFullArchive();
        row.damage(work->Header());
        const std::string bag = WriteObjectToString(work->Header());
        ToxArcHeader target;
        // Set beforehand so that a load which stored fields before checking the links would be
        // noticed.
        target.TestName = "прежний";
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(bag, target); }), row.error);
        EXPECT_EQ(target.TestName, "прежний");
        EXPECT_THAT(target.SectionHeaders, IsEmpty());
    }
}

TEST(ArcHeader, AssignAndCloneCopyEverything)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    std::unique_ptr<ToxArcHeader> clone = work->Header().Clone();
    EXPECT_EQ(BagOf(*clone), BagOf(work->Header()));
    ToxArcHeader assigned;
    assigned.Assign(work->Header());
    EXPECT_EQ(BagOf(assigned), BagOf(work->Header()));
    // Copies are independent.
    clone->SectionHeaders[0]->Name = "другое";
    // The clone has its own section headers and profile, so neither this change nor the one above
    // may reach the source.
    clone->Profile().SetTitle("другой");
    EXPECT_EQ(work->Header().SectionHeaders[0]->Name, "Тест");
    EXPECT_EQ(work->Header().Profile().GetTitle(), "Итоговый");
}

namespace {

// The values that the first-format tests vary. The defaults stand for no time limit and no sample
// count, with every flag off; optionsFormat decides whether a result policy is written.
struct TOldHeaderInput {
    uint16_t optionsFormat = 2;
    int32_t timeLimit = -1;
    int32_t samples = -1;
    bool flags[10] = {};
};

// A header of the first format: the older settings, a mark scale and a modifier list after
// the test's name; two sections and one question header.
std::string MakeOldHeader(const TOldHeaderInput& in)
{
    // Writes the fields in the order in which the first format is read, so no call may be moved.
    // The nested options must be committed and closed before the outer writer goes on with the
    // mark scale.
    TFastMemoryStream s;
    TBagWriter w(s, "oxArcHeader");
    w.WriteFormat(1);
    w.WriteDateTime(45000.5, "LaunchDate");
    w.WriteDateTime(45001.5, "ArchiveDate");
    w.WriteID(321, "TestID");
    w.WriteString("Геометрия", "TestName");
    {
        std::unique_ptr<TBagWriter> o = w.WriteObject("oxWorkOptions", "Options");
        o->WriteFormat(in.optionsFormat);
        o->WriteInteger(in.timeLimit, "TimeLimitMinutes");
        // Respondent 6 is both listed and excluded, as is instructor 2 below, so a reader that
        // subtracted the exclusions would give shorter lists.
        WriteSIDs(*o, TSIDArray{5, 6}, "Respondents");
        WriteSIDs(*o, TSIDArray{6}, "ExcludeRespondents");
        WriteSIDs(*o, TSIDArray{1, 2}, "Instructors");
        WriteSIDs(*o, TSIDArray{2}, "ExcludeInstructors");
        o->WriteInteger(in.samples, "SamplesPerSection");
        for (bool flag : in.flags)
            o->WriteBoolean(flag, "Flag");
        // Options of format 1 end after the flags.
        if (in.optionsFormat >= 2) {
            ToxStudentResultPolicy policy;
            policy.ResultsAvailable = true;
            policy.SectionQuestionsAvailable = true;
            o->WriteStorable(policy, "ResultPolicy");
        }
        o->Commit();
    }
    ToxMarkScale scale;
    scale.SetItems({{"незачет", 0.0f}, {"зачет", 0.6f}});
    w.WriteStorable(scale, "MarkScale");
    ToxModifierList modifiers;
    modifiers.Add(std::make_unique<ToxmodProbeLabel>("старый"));
    w.WriteStorable(modifiers, "Modifiers");
    w.WriteInteger(2, "SectionHeaderCount");
    w.WriteStorable(ToxArcSectionHeader("Корень", -1), "SectionHeaders[0]");
    w.WriteStorable(ToxArcSectionHeader("Часть", 0), "SectionHeaders[1]");
    w.WriteInteger(1, "QuestionHeaderCount");
    w.WriteStorable(ToxArcQuestionHeader(5, "ProbeQuestion", 1), "QuestionHeaders[0]");
    w.Commit();
    return s.ToString();
}

}  // namespace

TEST(ArcHeader, FirstFormatRebuildsTheProfileFromTheOlderSettings)
{
    struct Row {
        int32_t timeLimit, samples;
        int32_t expectedTime, expectedSamples;
    };
    // Both -1 and 0 become 0 in the profile, while positive values such as 45 and 3 are carried
    // over as they are.
    const Row rows[] = {{-1, -1, 0, 0}, {0, 0, 0, 0}, {45, 3, 45, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(Format("time %d, samples %d", row.timeLimit, row.samples));
        TOldHeaderInput in;
        in.timeLimit = row.timeLimit;
        in.samples = row.samples;
        ToxArcHeader h;
        // The old format has no place for a title or a label expression. Both are set first to
        // show that loading resets them to their defaults instead of leaving them.
        h.Profile().SetTitle("прежний");
        h.Profile().GetConfiguration().UseLabelExpression = true;
        ReadObjectFromString(MakeOldHeader(in), h);
        const ToxWorkConfiguration& c = h.Profile().GetConfiguration();
        EXPECT_EQ(c.GetTimeLimitMinutes(), row.expectedTime);
        EXPECT_EQ(c.GetQuestionsPerSection(), row.expectedSamples);
        EXPECT_FALSE(c.UseLabelExpression);
        EXPECT_EQ(h.Profile().GetTitle(), "");
        EXPECT_EQ(h.TestName, "Геометрия");
        EXPECT_EQ(h.TestID, 321);
        EXPECT_EQ(h.LaunchDate, 45000.5);
        EXPECT_EQ(h.ArchiveDate, 45001.5);
        // The exclusion lists are dropped.
        EXPECT_THAT(h.Respondents, ElementsAre(5, 6));
        EXPECT_THAT(h.Instructors, ElementsAre(1, 2));
        EXPECT_EQ(h.GetSectionFullName(1), "Часть - Корень");
        ASSERT_EQ(h.QuestionHeaders.size(), 1u);
        EXPECT_EQ(h.QuestionHeaders[0]->Tag, 5);
        ASSERT_EQ(h.Profile().GetMarkScale().GetItemCount(), 2);
        EXPECT_EQ(h.Profile().GetMarkScale().GetMarks(1), "зачет");
        ASSERT_EQ(h.Profile().GetModifierList().GetModifierCount(), 1);
        // The cast is unchecked; it relies on the count asserted above and on MakeOldHeader adding
        // just this one modifier.
        EXPECT_EQ(
            static_cast<const ToxmodProbeLabel&>(h.Profile().GetModifierList().GetModifiers(0))
                .Label,
            "старый");
        EXPECT_TRUE(h.Profile().GetResultPolicy().ResultsAvailable);
        EXPECT_TRUE(h.Profile().GetResultPolicy().SectionQuestionsAvailable);
        // Was left off in the written policy, so it shows that the flags are read one by one and
        // not all switched on.
        EXPECT_FALSE(h.Profile().GetResultPolicy().TotalMarkAvailable);
    }
}

TEST(ArcHeader, FirstFormatFlagsMapOntoTheProfile)
{
    // Flag order: StrictOrder, EditableAnswers, ShuffleQuestions, WeightsAvailable,
    // TitlesAvailable, InstantMarks, InstantOverallMark, HideQuestionInfo, ClientFullScreen,
    // ClientShowDiagram.
    using Get = bool (*)(const ToxWorkConfiguration&);
    const Get none = nullptr;
    // The position in the array is the position of the flag in the bag. Flag 4, for example, has
    // to turn up as ClientBrowsableQuestions; null entries must set none of the six fields counted
    // below.
    const Get map[10] = {
        none,
        [](const ToxWorkConfiguration& c) { return c.EditableAnswers; },
        [](const ToxWorkConfiguration& c) { return c.ShuffleQuestions; },
        [](const ToxWorkConfiguration& c) { return c.WeightsAvailable; },
        [](const ToxWorkConfiguration& c) { return c.ClientBrowsableQuestions; },
        [](const ToxWorkConfiguration& c) { return c.InstantQuestionResults; },
        [](const ToxWorkConfiguration& c) { return c.InstantOverallPercent; },
        none,
        none,
        none,
    };
    // The bools add up as integers, so a sum of 1 means that the flag reached its own field and no
    // other in this group.
    const auto setCount = [](const ToxWorkConfiguration& c) {
        return c.EditableAnswers + c.ShuffleQuestions + c.WeightsAvailable +
               c.ClientBrowsableQuestions + c.InstantQuestionResults + c.InstantOverallPercent;
    };
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("flag " + std::to_string(i));
        TOldHeaderInput in;
        in.flags[i] = true;
        ToxArcHeader h;
        ReadObjectFromString(MakeOldHeader(in), h);
        const ToxWorkConfiguration& c = h.Profile().GetConfiguration();
        if (map[i] != nullptr) {
            EXPECT_TRUE(map[i](c));
            EXPECT_EQ(setCount(c), 1);
        } else {
            EXPECT_EQ(setCount(c), 0);
        }
    }
}

TEST(ArcHeader, FirstFormatOptionsOfTheirFirstFormatClearThePolicy)
{
    TOldHeaderInput in;
    in.optionsFormat = 1;
    ToxArcHeader h;
    // Options of format 1 bring no policy, so this earlier value must be cleared and not kept.
    h.Profile().GetResultPolicy().ResultsAvailable = true;
    ReadObjectFromString(MakeOldHeader(in), h);
    EXPECT_FALSE(h.Profile().GetResultPolicy().ResultsAvailable);
    EXPECT_FALSE(h.Profile().GetResultPolicy().SectionQuestionsAvailable);
    // The mark scale follows the options in the bag; finding both items shows that reading went on
    // at the right place.
    EXPECT_EQ(h.Profile().GetMarkScale().GetItemCount(), 2);
}

TEST(ArcHeader, FirstFormatWithABadTimeLimitIsRefusedAndNothingChanges)
{
    TOldHeaderInput in;
    // Unlike -1, this is not accepted as "no limit". Any message will do, and the name must stay
    // even though the bag holds it ahead of the options.
    in.timeLimit = -5;
    ToxArcHeader h;
    h.TestName = "прежний";
    EXPECT_NE(MessageOf([&] { ReadObjectFromString(MakeOldHeader(in), h); }), "<no exception>");
    EXPECT_EQ(h.TestName, "прежний");
}

TEST(WorkOptions, BothFormatsReadBack)
{
    // The lists and numbers all differ, so that swapped fields would show. This round trip uses
    // the format that saving produces; options of the first format are read inside old headers
    // above.
    ToxWorkOptions options;
    options.TimeLimitMinutes = 20;
    options.Respondents = {3, 4};
    options.ExcludeRespondents = {4};
    options.Instructors = {1};
    options.ExcludeInstructors = {9};
    options.SamplesPerSection = 5;
    options.StrictOrder = true;
    options.ClientShowDiagram = true;
    options.ResultPolicy().TotalWeightRightAvailable = true;
    ToxWorkOptions loaded;
    ReadObjectFromString(WriteObjectToString(options), loaded);
    EXPECT_EQ(loaded.TimeLimitMinutes, 20);
    EXPECT_THAT(loaded.Respondents, ElementsAre(3, 4));
    EXPECT_THAT(loaded.ExcludeRespondents, ElementsAre(4));
    EXPECT_THAT(loaded.Instructors, ElementsAre(1));
    EXPECT_THAT(loaded.ExcludeInstructors, ElementsAre(9));
    EXPECT_EQ(loaded.SamplesPerSection, 5);
    EXPECT_TRUE(loaded.StrictOrder);
    EXPECT_TRUE(loaded.ClientShowDiagram);
    // These flags are written next to the two that were set, so a shift by one position would turn
    // one of them on.
    EXPECT_FALSE(loaded.EditableAnswers || loaded.HideQuestionInfo || loaded.ClientFullScreen);
    EXPECT_TRUE(loaded.ResultPolicy().TotalWeightRightAvailable);
    EXPECT_EQ(WriteObjectToString(loaded), WriteObjectToString(options));
}

// ---- users and items

TEST(ArcUser, NamesAsForRespondents)
{
    // The short form is checked only against that of ToxRespondent, so the two classes must change
    // together; the full form is also fixed as last, first and middle name.
    ToxArcUser u;
    u.LastName = "Иванова";
    u.FirstName = "Анна";
    u.MiddleName = "Петровна";
    ToxRespondent r;
    r.LastName = u.LastName;
    r.FirstName = u.FirstName;
    r.MiddleName = u.MiddleName;
    EXPECT_EQ(u.GetShortName(), r.GetShortName());
    EXPECT_EQ(u.GetFullName(), r.GetFullName());
    EXPECT_EQ(u.GetFullName(), "Иванова Анна Петровна");
}

// The viewers link headers, users and items in memory; none of that goes into a bag, and
// reading a bag into an object leaves it as the viewer set it.
TEST(ArcTest, MemoryOnlyLinksStayOutOfTheBagsAndSurviveLoading)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    // Taken before the links are set, to be compared with a second writing afterwards.
    const std::string bag = WriteObjectToString(*work);
    ToxArcHeader& header = work->Header();
    header.WorkID = 77;
    header.WorkTitle = "Работа 7";
    header.QuestionHeaders[0]->TypeLabel = "Выбор";
    ToxArcUser& user = *work->Users[0];
    user.WorkID = 77;
    user.Header = &header;
    EXPECT_EQ(WriteObjectToString(*work), bag);

    std::unique_ptr<ToxArcTest> other = MakeOtherArchive();
    ReadObjectFromString(BagOf(*other->Header().QuestionHeaders[0]), *header.QuestionHeaders[0]);
    EXPECT_EQ(header.QuestionHeaders[0]->Tag, 1);
    EXPECT_EQ(header.QuestionHeaders[0]->TypeLabel, "Выбор");
    ReadObjectFromString(BagOf(other->Header()), header);
    EXPECT_EQ(header.TestName, other->Header().TestName);
    EXPECT_EQ(header.WorkID, 77);
    EXPECT_EQ(header.WorkTitle, "Работа 7");
    ReadObjectFromString(BagOf(*other->Users[0]), user);
    EXPECT_EQ(user.LastName, other->Users[0]->LastName);
    EXPECT_EQ(user.WorkID, 77);
    // The pointer stays valid because the header was loaded in place.
    EXPECT_EQ(user.Header, &header);

    // Copies of a header are the bag's: the viewer sets the links of each copy itself.
    std::unique_ptr<ToxArcHeader> clone = header.Clone();
    EXPECT_EQ(clone->WorkID, 0);
    EXPECT_EQ(clone->WorkTitle, "");
    EXPECT_EQ(clone->QuestionHeaders[0]->TypeLabel, "");
}

TEST(ArcItem, WithoutAnswerReadsBackWithNoAnswer)
{
    ToxArcItem item;
    item.SID = 5;
    item.Title = "без ответа";
    const std::string bag = WriteObjectToString(item);
    // AnswerPresent stands right after the (empty) alterant list.
    TFastStringStream s(bag);
    TBagReader reader(s, static_cast<int32_t>(bag.size()));
    // These reads follow the item's layout: format, respondent, ordinal, base index, alterants,
    // answer flag, part right. With no answer the last comes directly after the flag.
    reader.ReadFormat();
    reader.ReadSID();
    reader.ReadInteger();
    reader.ReadInteger();
    reader.SkipObject();
    EXPECT_FALSE(reader.ReadBoolean());
    EXPECT_EQ(reader.ReadSingle(), -1.0f);

    ToxArcItem loaded;
    // Gives the target an answer first, so that loading has something to remove.
    loaded.SetAnswer(std::make_unique<TProbeQuestionState>());
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(loaded.Answer(), nullptr);
    EXPECT_EQ(loaded.PartRight, -1.0f);
    EXPECT_EQ(loaded.Title, "без ответа");
}

TEST(ArcItem, AnswerComesBackAsItsRegisteredStateClass)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    ToxArcItem loaded;
    ReadObjectFromString(WriteObjectToString(*work->Items[0]), loaded);
    ASSERT_NE(loaded.Answer(), nullptr);
    EXPECT_EQ(&loaded.Answer()->ClassType(), &TProbeQuestionState::StaticClass());
    EXPECT_EQ(BagOf(*loaded.Answer()), BagOf(*work->Items[0]->Answer()));

    // An answer of a class that is not a state is refused before it is built.
    TFastMemoryStream s;
    {
        TBagWriter w(s, "oxArcItem");
        w.WriteFormat(1);
        w.WriteSID(5, "SID");
        w.WriteInteger(0, "Ordinal");
        w.WriteInteger(0, "BaseIndex");
        w.WriteStorable(ToxAlterantList(), "Alterants");
        w.WriteBoolean(true, "AnswerPresent");
        // Constructing this object raises the counter itself, so the starting value is taken only
        // after the bag is finished.
        TProbeTrap trap;
        w.WriteStorable(trap, "Answer");
        w.WriteSingle(1, "PartRight");
        w.WriteInteger(1, "Weight");
        w.WriteString("", "Title");
        w.Commit();
    }
    const int constructed = TProbeTrap::Constructed;
    ToxArcItem target;
    target.Title = "прежний";
    EXPECT_THAT(MessageOf([&] { ReadObjectFromString(s.ToString(), target); }),
                ::testing::HasSubstr("Can't convert class"));
    // An unchanged count shows that the class was rejected by its type, without an instance being
    // made.
    EXPECT_EQ(TProbeTrap::Constructed, constructed);
    EXPECT_EQ(target.Title, "прежний");
}

TEST(ArcItem, AssignCopiesTheBagAndTheMemoryOnlyFields)
{
    std::unique_ptr<ToxArcTest> work = MakeFullArchive();
    ToxArcItem& source = *work->Items[0];
    source.UserIndex = 3;
    source.WorkID = 99;
    // A plain pointer into the work's user list; it owns nothing, so the work has to outlive its
    // use.
    source.User = work->Users[1].get();
    ToxArcItem copy;
    copy.Assign(source);
    EXPECT_EQ(BagOf(copy), BagOf(source));
    EXPECT_EQ(copy.UserIndex, 3);
    EXPECT_EQ(copy.WorkID, 99);
    EXPECT_EQ(copy.User, work->Users[1].get());
    ASSERT_NE(copy.Answer(), nullptr);
    // The answer is a separate object of equal contents, so each item can own and release its own.
    EXPECT_NE(copy.Answer(), source.Answer());
    // Reading a bag leaves the memory-only fields alone.
    ReadObjectFromString(BagOf(*work->Items[2]), copy);
    EXPECT_EQ(copy.UserIndex, 3);
    EXPECT_EQ(copy.WorkID, 99);
    EXPECT_EQ(copy.User, work->Users[1].get());
    EXPECT_EQ(copy.Title, "второй");
}

TEST(ArcItem, ReviewRebuildsTheSpawnedQuestionFromTheStoredSource)
{
    std::unique_ptr<TProbeQuestion> source = MakeSource();
    // The generator is seeded only while spawning. The later rebuild has to get its choices from
    // the stored alterants, not from a repeated draw.
    choicekit::Seed(7);
    ToxArcItem item;
    std::unique_ptr<TQuestion> spawned = source->CreateSpawned(item.Alterants());
    choicekit::Unseed();
    auto answer = std::make_unique<TProbeQuestionState>();
    answer->SetMapping({2, 1, 0, -1});
    // The score is taken while the answer is still held here; the next line moves it into the
    // item.
    item.PartRight = spawned->Evaluate(*answer);
    item.SetAnswer(std::move(answer));

    // Through the archive's bags: the item and the stored question.
    TStoredQuestion stored;
    // A clone is handed over because the source is needed at the end for comparison.
    stored.SetQuestion(source->Clone());
    TStoredQuestion storedLoaded;
    ReadObjectFromString(WriteObjectToString(stored), storedLoaded);
    ToxArcItem itemLoaded;
    ReadObjectFromString(WriteObjectToString(item), itemLoaded);

    std::unique_ptr<TQuestion> rebuilt =
        itemLoaded.CreateSpawnedQuestion(*storedLoaded.GetQuestion());
    EXPECT_EQ(BagOf(*rebuilt), BagOf(*spawned));
    // The stored answer must mean the same to the rebuilt question as it did to the spawned one,
    // so the score has to match exactly.
    EXPECT_EQ(rebuilt->Evaluate(*itemLoaded.Answer()), itemLoaded.PartRight);
    // The stored source itself is left as it was.
    EXPECT_EQ(BagOf(*storedLoaded.GetQuestion()), BagOf(*source));
}

TEST(ArcItemKey, MatchesOnWorkRespondentAndOrdinal)
{
    std::vector<std::unique_ptr<ToxArcItem>> items;
    // Neighbouring rows differ in a single field: 0 and 1 in the work, 1 and 2 in the ordinal, 2
    // and 3 in the respondent. Row 4 repeats row 2 to test duplicates.
    const struct {
        TID work;
        TSID sid;
        int32_t ordinal;
    } ids[] = {{1, 5, 0}, {2, 5, 0}, {2, 5, 1}, {2, 6, 1}, {2, 5, 1}};
    for (const auto& id : ids) {
        auto item = std::make_unique<ToxArcItem>();
        item->WorkID = id.work;
        item->SID = id.sid;
        item->Ordinal = id.ordinal;
        items.push_back(std::move(item));
    }
    ToxArcItemKey key;
    key.AssignFromItem(*items[2]);
    EXPECT_EQ(key.WorkID, 2);
    EXPECT_EQ(key.SID, 5);
    EXPECT_EQ(key.Ordinal, 1);
    EXPECT_TRUE(key.Matches(*items[2]));
    EXPECT_FALSE(key.Matches(*items[3]));  // another respondent
    key.AssignFromItem(*items[0]);
    EXPECT_FALSE(key.Matches(*items[1]));  // another work, same respondent and ordinal
    EXPECT_EQ(key.IndexInList(items), 0);

    key.AssignFromItem(*items[4]);
    EXPECT_EQ(key.IndexInList(items), 2);  // the first match
    std::vector<ToxArcItem*> array;
    for (const auto& item : items)
        array.push_back(item.get());
    // The second argument is the last index to look at, itself included, so 4 covers all five
    // items. With 1 the search ends before the match at index 2.
    EXPECT_EQ(key.IndexInArray(array, 4), 2);
    EXPECT_EQ(key.IndexInArray(array, 1), -1);  // only up to the high index
    key.Clear();
    EXPECT_EQ(key.WorkID, 0);
    EXPECT_EQ(key.SID, 0);
    EXPECT_EQ(key.Ordinal, 0);
    // A cleared key is all zeros and finds nothing here, since no item has work 0.
    EXPECT_EQ(key.IndexInList(items), -1);

    ToxAggArcItem agg;
    EXPECT_EQ(agg.Representative, nullptr);
    EXPECT_EQ(agg.Aggregate.CountTotal, 0);
    agg.WorkID = 3;
    agg.Aggregate.CountTotal = 4;
    // An aggregate item is accepted wherever the key takes an ordinary one.
    key.AssignFromItem(agg);
    EXPECT_TRUE(key.Matches(agg));
}

// ---- stored questions

TEST(StoredQuestion, KeepsAQuestionOfAnyKindAndObservesIt)
{
    TStoredQuestion stored;
    CountingObserver observer;
    stored.AddObserver(observer);
    // Setting a question counts as one change, and a change inside the question is passed on as
    // another. The counts are exact, so a double notification would fail too.
    stored.SetQuestion(choicekit::MakeChoice("Сколько?", {{"один"}, {"два", true}}));
    EXPECT_EQ(observer.calls, 1);
    stored.GetQuestion()->SetPoints(4);
    EXPECT_EQ(observer.calls, 2);

    TStoredQuestion loaded;
    ReadObjectFromString(WriteObjectToString(stored), loaded);
    ASSERT_NE(loaded.GetQuestion(), nullptr);
    EXPECT_EQ(loaded.GetQuestion()->ClassName(), "TTestQuestion");
    EXPECT_EQ(BagOf(*loaded.GetQuestion()), BagOf(*stored.GetQuestion()));

    // The replaced question is no longer observed.
    TQuestion* old = stored.GetQuestion();
    std::unique_ptr<TQuestion> keep = old->Clone();
    // Replacing the question must notify once, and the new one has to be observed in its turn, as
    // the tag change shows.
    stored.SetQuestion(MakeSource());
    EXPECT_EQ(observer.calls, 3);
    stored.GetQuestion()->SetTag(5);
    EXPECT_EQ(observer.calls, 4);
    // The observer was declared after the stored question and is destroyed before it, so it is
    // detached while both still exist.
    stored.RemoveObserver(observer);

    std::unique_ptr<TStoredObject> created =
        TStoredObject::CreateInstanceOf<TStoredObject>("StoredQuestion");
    EXPECT_NE(dynamic_cast<TStoredQuestion*>(created.get()), nullptr);
}

TEST(StoredQuestion, SavingWithoutAQuestionIsAProgrammingError)
{
    // A missing question on saving ends in an assertion, unlike bad input on loading, which is
    // reported through an exception with a message.
    TStoredQuestion stored;
    EXPECT_EQ(MessageOrAssertionOf([&] { WriteObjectToString(stored); }), "<assertion>");
}

TEST(StoredQuestion, UnknownOrForeignKindsAreRefused)
{
    // Wraps any storable object as the question of an otherwise valid bag, so the class of the
    // inner object is all that can be refused.
    const auto bagWith = [](const TObject& inner) {
        TFastMemoryStream s;
        TBagWriter w(s, "StoredQuestion");
        w.WriteFormat(2);
        w.WriteFormat(1);
        w.WriteStorable(inner, "Question");
        w.Commit();
        return s.ToString();
    };
    TStoredQuestion target;
    target.SetQuestion(MakeSource());
    const std::string before = BagOf(target);
    // A storable class that is not a question kind.
    const int constructed = TProbeTrap::Constructed;
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(bagWith(TProbeTrap()), target); }),
              "Can't convert class \"ProbeTrap\" to \"Question\".");
    // The lambda creates one trap to write it; a second construction would mean that the reader
    // built the object before checking its class.
    EXPECT_EQ(TProbeTrap::Constructed, constructed + 1);  // only the one written here
    // A kind that nobody registered.
    TFastMemoryStream s;
    {
        TBagWriter w(s, "StoredQuestion");
        w.WriteFormat(2);
        w.WriteFormat(1);
        std::unique_ptr<TBagWriter> q = w.WriteObject("NoSuchQuestion", "Question");
        q->WriteFormat(1);
        q->Commit();
        // The nested writer is released before the outer one commits.
        q.reset();
        w.Commit();
    }
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(s.ToString(), target); }),
              "Can't find class \"NoSuchQuestion\".");
    // One comparison covers both refusals: neither may have replaced or altered the question set
    // at the start.
    EXPECT_EQ(BagOf(target), before);
}
