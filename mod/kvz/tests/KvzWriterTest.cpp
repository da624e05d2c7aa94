/*
 * Tests the kvz writer from a document in memory to the bytes of the archive, and back through the
 * loader where the result has to read back. A typical test builds a document with MakeFullDocument
 * or MakeEmptyDocument, may spoil or extend it, saves it, and then looks at the archive's entries
 * or at the message of the failed save. Exact bytes are held by golden files and the edge cases of
 * the format by pieces of test.xml, so a deliberate change of the output may need both updated.
 * The tests build their own documents and temporary directories; the locale test alone changes
 * state of the whole process and puts it back, while the file size limit is confined to a child
 * process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <set>
#include <csignal>
#include <limits>

#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/kvz/XmlTestWriter.h"
#include "mod/kvz/tests/KvzKit.h"
#include "mod/kvz/tests/KvzTestClasses.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "testing/EnvOverride.h"
#include "testing/ExceptionMessage.h"
#include "testing/FailingStream.h"
#include "testing/TempDir.h"

using namespace kvzkit;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Compared byte for byte, so the line breaks and the two-space indent belong to the format. An
// empty test has used no code yet, hence the next one is 1.
constexpr char kEmptyTestXml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"styles/kvzhtml.xsl\"?>\n"
    "\n"
    "<oxelTest version=\"2\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"https://oxel.example.org/schema/kvz.xsd\">\n"
    "  <section title=\"Тест\"/>\n"
    "  <testInfo nextQuestionId=\"1\"/>\n"
    "</oxelTest>\n";

// Regenerates the golden files instead of comparing with them (after a deliberate change of
// the format, to be reviewed in the diff).
bool WriteGolden()
{
    // Only the presence of the variable counts: an empty value or "0" switches regeneration on as
    // well.
    return std::getenv("OX_KVZ_WRITE_GOLDEN") != nullptr;
}

// In regeneration mode the file is written first and then read back, so the comparison only shows
// that the write worked. A run with the variable set therefore says nothing about a change of the
// format.
void ExpectGolden(const std::string& relative, const std::string& actual)
{
    const std::string path = DataPath(relative);
    if (WriteGolden())
        WriteFile(path, actual);
    // A plain comparison inside EXPECT_TRUE keeps a whole binary archive out of the failure
    // output, which EXPECT_EQ would print.
    EXPECT_TRUE(ReadFile(path) == actual) << relative << " differs";
}

// Gives one line per entry in archive order, so a single string comparison checks the names, the
// order, the number of entries and whether each is stored or deflated.
std::string Names(const std::vector<TEntry>& entries)
{
    std::string s;
    for (const TEntry& e : entries)
        s += e.Name + (e.Stored ? " stored\n" : " deflated\n");
    return s;
}

// The search moves on by one character after a match, so overlapping matches count: "aa" occurs
// twice in "aaa". The tags counted here cannot overlap.
int Occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// Starts from an empty string, so the result is exactly what AppendAttributeValue appended. Its
// exceptions pass through to the caller, which the table of cases below relies on.
std::string Encode(std::string_view element, std::string_view name, std::string_view value,
                   uint8_t flags)
{
    std::string out;
    AppendAttributeValue(out, element, name, value, flags);
    return out;
}

}  // namespace

TEST(KvzWriter, EmptyTestIsTheStylesheetAndItsTestXml)
{
    const std::string archive = Save(*MakeEmptyDocument());
    const std::vector<TEntry> entries = Entries(archive);
    EXPECT_EQ(Names(entries), "styles/kvzhtml.xsl deflated\ntest.xml deflated\n");
    EXPECT_EQ(entries[1].Data, kEmptyTestXml);
    // The stylesheet goes into the archive unchanged, so an edit of the resource file also changes
    // the bytes of both golden archives.
    EXPECT_TRUE(entries[0].Data == ReadFile(DataPath("../../res/kvzhtml.xsl")));
    ExpectGolden("golden/empty.kvz", archive);
}

TEST(KvzWriter, FullTestMatchesItsGoldenFiles)
{
    const std::string archive = Save(*MakeFullDocument());
    const std::vector<TEntry> entries = Entries(archive);
    // Pictures in the order of the walk, each clipboard copy right after its picture.
    EXPECT_EQ(Names(entries), "styles/kvzhtml.xsl deflated\n"
                              "images/1.png stored\n"
                              "images/1.dat deflated\n"
                              "images/2.jpg stored\n"
                              "test.xml deflated\n");
    // Pictures must come out with the bytes they went in with. The clipboard copy is an entry of
    // its own that shares the number of its picture: images/1.png and images/1.dat.
    EXPECT_TRUE(entries[1].Data == PngBytes());
    EXPECT_EQ(entries[2].Data, "{\\rtf1 четыре}");
    EXPECT_TRUE(entries[3].Data == JpegBytes());
    // The XML has its own golden file so that a change shows as a readable text diff; the golden
    // archive below also covers the entry headers and the compression.
    ExpectGolden("golden/full-test.xml", entries[4].Data);
    ExpectGolden("golden/full.kvz", archive);
}

// What the golden file shows of the edge cases of the format, said once more where it counts.
TEST(KvzWriter, FullTestXmlWritesTheEdgeCasesOfTheFormat)
{
    const std::string xml = EntryOf(Save(*MakeFullDocument()), "test.xml");
    // Three left and five right items: three pairs and two distractors; no extra right items
    // offered is "0".
    EXPECT_THAT(xml, HasSubstr("<matchOptions baseItemsUsed=\"2\" distractorsUsed=\"0\"/>"));
    // Matching pairs come from the shorter side: min(3, 5) = 3 pairs, and the 5 - 3 = 2 right
    // items left over become distractors.
    EXPECT_EQ(Occurrences(xml, "<pair>"), 3);
    EXPECT_EQ(Occurrences(xml, "<distractor>"), 2 + 1);  // and the ordering question's one
    // All items offered: "all" whatever minimum is kept.
    EXPECT_THAT(xml, HasSubstr("<classifyOptions itemsUsed=\"all\" "
                               "minItemsPerCategoryUsed=\"all\"/>"));
    // When only some items are offered, the kept minimum is written as its number, unlike the
    // "all" above.
    EXPECT_THAT(xml, HasSubstr("<classifyOptions itemsUsed=\"3\" minItemsPerCategoryUsed=\"1\"/>"));
    // An empty paper is an empty element; a pattern that is not number-aware has no precision.
    EXPECT_THAT(xml, HasSubstr("<choice correct=\"false\" fixed=\"false\" negative=\"false\">\n"
                               "            <content/>"));
    EXPECT_THAT(xml, HasSubstr("<pattern type=\"text\" value=\"4\" quality=\"0.5000\" "
                               "caseSensitive=\"true\" spaces=\"ignore\" numericAware=\"false\" "
                               "wildcard=\"false\"/>"));
    // Editable answers: no instant feedback.
    EXPECT_THAT(xml, HasSubstr("<profile title=\"Тренировка\">\n"
                               "      <questionSelection questionsPerSection=\"all\" "
                               "shuffleQuestions=\"false\"/>\n"
                               "      <sessionOptions durationMinutes=\"unlimited\" "
                               "editableAnswers=\"true\" browsableQuestions=\"false\" "
                               "weightCues=\"false\"/>\n"
                               "    </profile>"));
    // Tab and line feed of a text survive a reader that folds raw white space.
    EXPECT_THAT(xml, HasSubstr("value=\"Напишите  число&#9;четыре&#10;цифрами\""));
    // The codes of the full document run up to 10, and the file carries the next free one.
    EXPECT_THAT(xml, HasSubstr("<testInfo nextQuestionId=\"11\"/>"));
}

// Outside programs judge the result here, so a mistake shared by the writer and the loader still
// shows. Both unzip and xmllint must be installed for the test to pass.
TEST(KvzWriter, UnzipAndXmllintAcceptTheArchive)
{
    TTempDir dir;
    const std::string file = dir / "full.kvz";
    ExportTestToFile(*MakeFullDocument(), file, 0);
    const TRun list = RunProgram("unzip", {"-lv", file});
    // Stops the test at once, since the listing of a failed run has no rows worth parsing.
    ASSERT_EQ(list.ExitCode, 0) << list.Output;
    // Entry order and methods as the listing shows them.
    std::vector<std::string> rows;
    std::istringstream lines(list.Output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string length, method, size, ratio, date, time, crc, name;
        // Picks the entry rows out of the listing: the header has the word "Method" in the second
        // column, and the archive line and the totals have too few words. "Defl:N" is unzip's mark
        // for normal deflate, so an entry marked with another level would be dropped and the
        // comparison below would fail. Names are read up to the first space, which is enough for
        // the names the writer gives here.
        if (words >> length >> method >> size >> ratio >> date >> time >> crc >> name &&
            (method == "Stored" || method == "Defl:N"))
            rows.push_back(method + " " + name);
    }
    EXPECT_THAT(rows, ElementsAre("Defl:N styles/kvzhtml.xsl", "Stored images/1.png",
                                  "Defl:N images/1.dat", "Stored images/2.jpg", "Defl:N test.xml"));
    // Unpacks the entries in memory and checks their CRCs, which the listing alone does not do.
    EXPECT_EQ(RunProgram("unzip", {"-tq", file}).ExitCode, 0);

    const std::string xml = dir / "test.xml";
    WriteFile(xml, EntryOf(ReadFile(file), "test.xml"));
    // Checks that the XML is well-formed; without a schema option xmllint does not validate it
    // against the schema the root element names.
    const TRun lint = RunProgram("xmllint", {"--noout", xml});
    EXPECT_EQ(lint.ExitCode, 0) << lint.Output;
}

// Equal bytes mean that a save leaves nothing behind in the document that alters the next one, and
// that nothing such as the current time gets into the archive.
TEST(KvzWriter, SavingTwiceAndSavingWhatWasLoadedGiveTheSameBytes)
{
    const std::unique_ptr<ToxTestDocument> document = MakeFullDocument();
    const std::string first = Save(*document);
    EXPECT_TRUE(Save(*document) == first);
    // Anything the writer puts out but the loader drops or changes would show as a difference
    // here.
    EXPECT_TRUE(Save(*Load(first)) == first);
    // With these flags the text itself may change, for example spaces into no-break spaces, so the
    // result is compared with a second save under the same flags and not with the first archive.
    EXPECT_TRUE(Save(*document, kvz::kProtectSpaces | kvz::kReplaceControlCharacters) ==
                Save(*document, kvz::kProtectSpaces | kvz::kReplaceControlCharacters));
}

TEST(KvzWriter, NumbersAreWrittenWithAPointWhateverTheLocale)
{
    const std::string before = EntryOf(Save(*MakeFullDocument()), "test.xml");
    // Copied into a string because the pointer setlocale returns may be invalid after the next
    // call.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // The Russian locale has a decimal comma, so a number formatted through it would read
    // "0,8500". The locale must be installed on the machine; if it is not, the call changes
    // nothing and the test stops here.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"), nullptr);
    const std::string after = EntryOf(Save(*MakeFullDocument()), "test.xml");
    // The locale belongs to the whole process, so it is put back before the checks and later tests
    // do not inherit the comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(after == before);
    EXPECT_THAT(after, HasSubstr("lowerBound=\"0.8500\""));
}

TEST(KvzWriter, AttributeValuesAreCheckedProtectedAndEscaped)
{
    constexpr uint8_t kNone = 0;
    constexpr uint8_t kReplace = kvz::kReplaceControlCharacters;
    constexpr uint8_t kProtect = kvz::kProtectSpaces;
    const std::string nbsp = "\xC2\xA0";
    struct Case {
        const char* element;
        const char* name;
        // A std::string and not a C string, because one case has a NUL inside the value.
        std::string value;
        uint8_t flags;
        std::string expected;  // or the message
    };
    // With kProtect, "  a  b  " gets no-break spaces for both leading and both trailing spaces,
    // while the inner run keeps its first space and changes the second. A tab ends a run, so the
    // single space after it stays. The element and attribute names decide whether spaces are
    // protected, whatever their letter case: a text or pattern value is, a label value or a title
    // is not.
    const Case cases[] = {
        {"text", "value", "a\"b&c'd<e>f", kNone, "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
        {"text", "value", "a\tb\nc\rd", kNone, "a&#9;b&#10;c&#13;d"},
        {"text", "value", "a\tb\nc\rd", kReplace, "a&#9;b&#10;c&#13;d"},
        {"text", "value", "Ёлка  ёж", kNone, "Ёлка  ёж"},
        // Characters XML 1.0 cannot carry: refused, or "?" when asked for.
        {"text", "value", "a\x01z", kNone,
         "Value of the attribute \"value\" contains control character."},
        {"label", "value", "a\x1Fz", kNone,
         "Value of the attribute \"value\" contains control character."},
        {"text", "value", "a\x01z\x1F", kReplace, "a?z?"},
        {"text", "value", "a\xEF\xBF\xBEz", kNone,
         "Value of the attribute \"value\" contains control character."},
        {"text", "value", "a\xEF\xBF\xBFz", kReplace, "a?z"},
        // NUL whatever the flags; bytes that are not UTF-8 with the conversion's message.
        {"text", "value", std::string("a\0b", 3), kReplace | kProtect,
         "Value of the attribute \"value\" contains null character."},
        {"text", "value", "a\xC3z", kNone,
         "Can't convert character with code 195 (\"\\xC3\") to Unicode."},
        // Spaces: leading, trailing and all but the first of an inner run.
        {"text", "value", "  a  b  ", kNone, "  a  b  "},
        {"text", "value", "  a  b  ", kProtect, nbsp + nbsp + "a " + nbsp + "b" + nbsp + nbsp},
        {"pattern", "value", " x   y", kProtect, nbsp + "x " + nbsp + nbsp + "y"},
        {"TEXT", "VALUE", "   ", kProtect, nbsp + nbsp + nbsp},
        {"text", "value", "a\t b", kProtect, "a&#9; b"},
        {"label", "value", "  a  ", kProtect, "  a  "},
        {"section", "title", "  a  ", kProtect, "  a  "},
        {"mark", "title", "  a  ", kProtect, "  a  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // One comparison serves both outcomes: an encoded value is thrown as the message of an
        // Exception, and if Encode throws first, its own message arrives instead.
        EXPECT_EQ(MessageOf([&] { throw Exception(Encode(c.element, c.name, c.value, c.flags)); }),
                  c.expected);
    }
    // The limit is inclusive: a value of exactly kMaxAttributeValueLength characters passes, and
    // one more character is refused.
    const std::string longest(static_cast<size_t>(kvz::kMaxAttributeValueLength), 'a');
    EXPECT_EQ(Encode("text", "value", longest, kNone).size(), longest.size());
    EXPECT_EQ(MessageOf([&] { Encode("text", "value", longest + "&", kNone); }),
              "Value of the attribute \"value\" is too long.");
}

// Documents the writer refuses, each with its message.
TEST(KvzWriter, RefusedDocumentsNameTheirFault)
{
    struct Case {
        const char* fault;
        std::function<void(ToxTestDocument&)> spoil;
        const char* message;
    };
    // The cast is unchecked, so the first question of the root section in MakeFullDocument has to
    // stay a TTestQuestion.
    const auto firstQuestion = [](ToxTestDocument& d) -> TTestQuestion& {
        return static_cast<TTestQuestion&>(d.Test().GetSection().GetQuestions(0));
    };
    // Class names appear in the messages without their leading T: TKvzOtherQuestion is reported as
    // "KvzOtherQuestion" and ToxmodKvzOther as "oxmodKvzOther". A code of 0 counts as no code at
    // all.
    const Case cases[] = {
        {"question without a code", [&](ToxTestDocument& d) { firstQuestion(d).SetTag(0); },
         "No question IDs available."},
        {"codes used up",
         [](ToxTestDocument& d) {
             // The file needs a next code one above the counter, and int64_t has no value above
             // its maximum.
             d.Test().SetLastUsedQuestionTag(std::numeric_limits<int64_t>::max());
         },
         "No question IDs available."},
        {"a code above the counter at the top",
         [&](ToxTestDocument& d) { firstQuestion(d).SetTag(std::numeric_limits<int64_t>::max()); },
         "No question IDs available."},
        {"two questions with one code",
         [&](ToxTestDocument& d) {
             d.Test().GetSection().GetQuestions(1).SetTag(firstQuestion(d).GetTag());
         },
         "Duplicate question ID: 1."},
        {"question of another class",
         [](ToxTestDocument& d) {
             d.Test().GetSection().AddQuestion(std::make_unique<TKvzOtherQuestion>());
         },
         "Unknown question class: \"KvzOtherQuestion\"."},
        {"picture of another class",
         [&](ToxTestDocument& d) {
             AddPicture(firstQuestion(d).GetQuestion(), "BitmapImage", "BM");
         },
         "Unknown image class: \"BitmapImage\"."},
        {"empty picture",
         [&](ToxTestDocument& d) {
             // A picture object with nothing loaded has no image class to name, hence the empty
             // quotes in the message.
             firstQuestion(d).GetQuestion().AddObject(std::make_unique<TGPO>());
         },
         "Unknown image class: \"\"."},
        {"paper object of another class",
         [&](ToxTestDocument& d) {
             firstQuestion(d).GetQuestion().AddObject(std::make_unique<TKvzOtherObject>());
         },
         "Unknown content class: \"KvzOtherObject\"."},
        {"modifier of another class",
         [](ToxTestDocument& d) {
             d.Test().GetSection().GetModifiers().Add(std::make_unique<ToxmodKvzOther>());
         },
         "Unknown modifier class: \"oxmodKvzOther\"."},
        {"evaluation model of another class",
         [](ToxTestDocument& d) {
             auto modifier = std::make_unique<ToxmodSetEvaluationModel>();
             modifier->SetModel(std::make_unique<TevmKvzOther>());
             d.Test().GetSection().GetModifiers().Add(std::move(modifier));
         },
         "Unknown evaluation model class: \"evmKvzOther\"."},
        {"evaluation model for an unknown kind",
         [](ToxTestDocument& d) {
             auto modifier = std::make_unique<ToxmodSetEvaluationModel>();
             // Question kinds are held as plain strings, so no test class is needed. No model is
             // set either: the name alone is enough for the refusal.
             modifier->SetQuestionClassNames({"EssayQuestion"});
             d.Test().GetSection().GetModifiers().Add(std::move(modifier));
         },
         "Unknown question class: \"EssayQuestion\"."},
        {"pattern of another class",
         [](ToxTestDocument& d) {
             // Relies on the second question of the root section being a TSimpleQuestion; a
             // reordering of MakeFullDocument would make this cast wrong.
             auto& question = static_cast<TSimpleQuestion&>(d.Test().GetSection().GetQuestions(1));
             question.GetRightAnswer().Add(std::make_unique<TKvzOtherPattern>());
         },
         "Unknown pattern class: \"KvzOtherPattern\"."},
        {"control character in a title",
         [&](ToxTestDocument& d) {
             ToxTestProfile profile;
             profile.SetTitle("a\x07");
             d.Profiles().AddProfile(profile);
         },
         "Value of the attribute \"title\" contains control character."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case spoils a fresh document, so the faults do not add up and the message belongs
        // to the one named in the trace.
        std::unique_ptr<ToxTestDocument> document = MakeFullDocument();
        c.spoil(*document);
        EXPECT_EQ(MessageOrAssertionOf([&] { Save(*document); }), c.message);
    }
}

// A code above the test's counter (a question put back with its code) still gives a file
// whose next code is above every code in it, so the file reads back.
TEST(KvzWriter, NextQuestionIdIsAboveEveryCodeOfTheFile)
{
    std::unique_ptr<ToxTestDocument> document = MakeFullDocument();
    // The other codes end at 10, so 50 is now the highest and the file must say 51.
    document->Test().GetSection().GetQuestions(2).SetTag(50);
    const std::string archive = Save(*document);
    EXPECT_THAT(EntryOf(archive, "test.xml"), HasSubstr("<testInfo nextQuestionId=\"51\"/>"));
    // The loader sets the counter one below the next code of the file: 51 gives 50.
    EXPECT_EQ(Load(archive)->Test().GetLastUsedQuestionTag(), 50);
}

// The list of a section's questions is shown only with the results per question; a profile
// that keeps the flag without them is written as it takes effect, so the file reads back.
TEST(KvzWriter, SectionQuestionListIsWrittenAsItTakesEffect)
{
    std::unique_ptr<ToxTestDocument> document = MakeEmptyDocument();
    ToxTestProfile profile;
    ToxStudentResultPolicy& results = profile.GetResultPolicy();
    // The results per question stay at their default, which leaves the question list flag without
    // effect.
    results.ResultsAvailable = true;
    results.SectionResultsAvailable = true;
    results.SectionQuestionsAvailable = true;
    document->Profiles().AddProfile(profile);
    const std::string archive = Save(*document);
    EXPECT_THAT(EntryOf(archive, "test.xml"),
                HasSubstr("<sectionResults percentCorrect=\"false\" points=\"false\" "
                          "questionCount=\"false\" questionList=\"false\"/>"));
    // The flag comes back cleared, so this document does not survive the round trip unchanged, and
    // that is intended.
    EXPECT_FALSE(Load(archive)->Profiles().Profiles(0).GetResultPolicy().SectionQuestionsAvailable);
}

// libxml2 reads 256 nested elements and no more: the writer writes the deepest document that
// reads back and refuses a deeper one.
TEST(KvzWriter, NestingStopsWhereTheReaderStops)
{
    // With the limit of 256, a depth of 127 gives 2 + 2 * 127 = 256 and is the last that fits; 128
    // gives 258 and is refused. Each level adds two elements, so 257 cannot occur.
    for (const int depth : {127, 128}) {
        SCOPED_TRACE(depth);
        std::unique_ptr<ToxTestDocument> document = MakeEmptyDocument();
        ToxSection* section = &document->Test().GetSection();
        // AddSection takes ownership and returns the added section, so each pass goes one level
        // deeper and not sideways.
        for (int i = 0; i < depth; ++i)
            section = &section->AddSection(std::make_unique<ToxSection>());
        // The root, then a section and its list per level: the innermost section at 2 + 2n.
        if (2 + 2 * depth <= kvz::kMaxElementDepth) {
            const std::string archive = Save(*document);
            // Compares the whole document, so levels lost quietly on the way would fail the test
            // too.
            ExpectSameDocument(*document, *Load(archive));
        } else {
            EXPECT_EQ(MessageOf([&] { Save(*document); }),
                      "Превышена допустимая глубина вложенности.");
        }
    }
}

TEST(KvzWriter, AFailingStreamFailsTheSaveWithItsError)
{
    const std::unique_ptr<ToxTestDocument> document = MakeFullDocument();
    // A successful save gives the full size, from which the last failure point below is worked
    // out.
    const size_t size = Save(*document).size();
    // The points run from the very first byte to the last one: at size - 1 all but one byte has
    // been written, and the error must still reach the caller.
    for (const int64_t failAfter :
         {int64_t{0}, int64_t{30}, int64_t{1000}, int64_t{3000}, static_cast<int64_t>(size) - 1}) {
        SCOPED_TRACE(failAfter);
        TFailingStream stream("", failAfter);
        EXPECT_EQ(MessageOrAssertionOf([&] { ExportTestToStream(*document, stream, 0); }),
                  "Stream write error");
    }
}

TEST(KvzWriter, AFailedSaveLeavesTheTargetFileAsItWas)
{
    TTempDir dir;
    const std::string target = dir / "test.kvz";
    WriteFile(target, "earlier");
    // The first picture is in the archive when the second one fails.
    std::unique_ptr<ToxTestDocument> broken = MakeFullDocument();
    // This question comes after the first picture in the order of the walk, so the save fails with
    // part of the archive already produced.
    auto& late =
        static_cast<TPaperQuestion&>(broken->Test().GetSection().GetSections(0).GetQuestions(0));
    AddPicture(late.GetQuestion(), "BitmapImage", "BM");
    EXPECT_EQ(MessageOf([&] { ExportTestToFile(*broken, target, 0); }),
              "Unknown image class: \"BitmapImage\".");
    EXPECT_EQ(ReadFile(target), "earlier");
    // The target must be the only name in the directory: a partial or temporary file left beside
    // it would show up here.
    EXPECT_EQ(dir.Names(), std::set<std::string>{"test.kvz"});

    // A good save to the same path must still replace the earlier file after the failed one.
    ExportTestToFile(*MakeFullDocument(), target, 0);
    EXPECT_TRUE(ReadFile(target) == Save(*MakeFullDocument()));
    EXPECT_EQ(dir.Names(), std::set<std::string>{"test.kvz"});
}

// A disk that fills up part-way (a file size limit in a child process): the error reaches the
// caller and the earlier file stays.
TEST(KvzWriter, ADeviceFailingPartWayLeavesTheTargetFileAsItWas)
{
    TTempDir dir;
    const std::string target = dir / "test.kvz";
    WriteFile(target, "earlier");
    const std::unique_ptr<ToxTestDocument> document = MakeFullDocument();
    const std::string message = dir / "message";
    // The size limit and the ignored signal hold for a whole process, so they are set in a child
    // that ends after the save. The child gets its own copy of the document built above.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process that goes over the limit; once it is ignored, the
        // write returns an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is in bytes and applies to each file separately. It must stay below the size
        // of the full archive, or the save would succeed, and above the length of the message
        // written afterwards.
        const rlimit limit{2000, 2000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string text = MessageOrAssertionOf([&] { ExportTestToFile(*document, target, 0); });
        // Test expectations that fail in the child would not reach the parent, so the message
        // travels through a file and is checked there.
        TFileStream out(message, TFileStream::fmCreate);
        WriteStreamRawString(out, text);
        // Ends the child without destructors or exit handlers, so it neither destroys its copy of
        // dir, which the parent still needs, nor goes on to run the remaining tests.
        _exit(0);
    }
    int status = 0;
    // The parent waits for the child to end before it reads the files.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so WIFEXITED is asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(message), "Stream write error");
    EXPECT_EQ(ReadFile(target), "earlier");
    // The message file is the test's own; any further name would be a leftover of the failed save.
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"message", "test.kvz"}));
}
