/*
 * Feeds archives to the kvz reader and checks either the document that comes out or the exact
 * message of the refusal. Most tests start from base-test.xml, broken/ or hand-made edits, wrap
 * the text with PictureEntries into an archive and load it from memory. Faults of the container
 * are made by changing bytes of a finished archive, mainly in its central directory, because the
 * writer would put down correct sizes and checksums. Other tests read the golden files and the
 * fuzz corpus from the data directory. The edits search for literal pieces of base-test.xml, so
 * that file and this code change together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "lib/zlib/ZlibStreams.h"
#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/KvzReader.h"
#include "mod/kvz/TestParser.h"
#include "mod/kvz/fuzz/FuzzInput.h"
#include "mod/kvz/tests/KvzKit.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "tech/zip/ZipFormat.h"
#include "tech/zip/ZipReader.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"

using namespace kvzkit;

namespace {

// Shared by an unreadable archive, an oversized entry and an exhausted budget. The message alone
// does not tell which check refused, hence the byte counts beside it in the size tests.
constexpr char kDamaged[] = "Файл поврежден или имеет неизвестный формат.";

std::string BaseXml()
{
    // Read from disk on each call and returned by value, so every test edits its own copy.
    return ReadFile(DataPath("base-test.xml"));
}

// The entries every fixture finds beside its test.xml: a picture and its clipboard data.
std::vector<TEntry> PictureEntries()
{
    return {{"styles/kvzhtml.xsl", "<xsl/>", false},
            {"images/1.png", PngBytes(), true},
            {"images/1.dat", "{\\rtf1 text}", false}};
}

std::string ArchiveOf(const std::string& xml)
{
    // The pictures come first because base-test.xml refers to images/1.png and images/1.dat;
    // without them loading would stop at a missing file.
    std::vector<TEntry> entries = PictureEntries();
    entries.push_back({"test.xml", xml, false});
    return MakeArchive(entries);
}

std::unique_ptr<ToxTestDocument> LoadXml(const std::string& xml)
{
    return Load(ArchiveOf(xml));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // Only the first occurrence is changed, so the search text must be long enough to hit the
    // right element. When it is not found the test fails but goes on with the text unchanged.
    const size_t pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos)
        text.replace(pos, from.size(), to);
    return text;
}

TQuestion& QuestionOf(const ToxTestDocument& document, int index)
{
    return document.Test().GetSection().GetQuestions(index);
}

// Counts the bytes a reader takes from the archive.
class TCountingStream : public TFastStringStream {
public:
    using TFastStringStream::TFastStringStream;
    int32_t Read(void* buffer, int32_t count) override
    {
        // Counts what was really delivered, not what was asked for. Bytes read twice count twice,
        // and a result of zero or less adds nothing.
        const int32_t n = TFastStringStream::Read(buffer, count);
        if (n > 0)
            bytesRead_ += n;
        return n;
    }
    int64_t BytesRead() const { return bytesRead_; }

private:
    int64_t bytesRead_ = 0;
};

// The message of loading the archive and the bytes it read.
std::string LoadCounting(const std::string& archive, int64_t& bytesRead)
{
    TCountingStream stream(archive);
    // The exception is turned into its message here, so the count below is also taken when the
    // archive is refused.
    const std::string message = MessageOrAssertionOf([&] { ImportTestFromStream(stream); });
    bytesRead = stream.BytesRead();
    return message;
}

// The archive with the central record of one entry changed.
std::string WithCentralRecord(const std::string& archive, const std::string& name,
                              const std::function<void(uint8_t* record)>& change)
{
    std::string out = archive;
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    // Takes the end record to be the last bytes of the file, which holds only for an archive
    // without a comment. Its field at offset 16 says where the central directory starts.
    const size_t end = out.size() - zip::kEndRecordSize;
    for (size_t pos = zip::Get32(bytes + end + 16); pos + zip::kCentralRecordSize <= end;) {
        const uint16_t nameLength = zip::Get16(bytes + pos + 28);
        // The name follows the fixed part of the record. A name that is not found leaves the
        // archive as it was, without a failure, and the local header of the entry keeps its old
        // values in either case.
        if (out.compare(pos + zip::kCentralRecordSize, nameLength, name) == 0)
            change(bytes + pos);
        // Name, extra field and comment have variable lengths, so all three are added to the fixed
        // part. For "images/1.dat" with neither extra field nor comment that is 46 + 12 = 58
        // bytes.
        pos += zip::kCentralRecordSize + nameLength + zip::Get16(bytes + pos + 30) +
               zip::Get16(bytes + pos + 32);
    }
    return out;
}

std::string WithDeclaredSizes(const std::string& archive, const std::string& name,
                              uint32_t compressed, uint32_t uncompressed)
{
    // Only the declared sizes change, at offsets 20 and 24 of the record; the data of the entry
    // stays as small as it was.
    return WithCentralRecord(archive, name, [&](uint8_t* record) {
        zip::Put32(record + 20, compressed);
        zip::Put32(record + 24, uncompressed);
    });
}

}  // namespace

TEST(KvzReader, SavedTestReadsBackEqual)
{
    const std::unique_ptr<ToxTestDocument> document = MakeFullDocument();
    const std::string archive = Save(*document);
    const std::unique_ptr<ToxTestDocument> loaded = Load(archive);
    ExpectSameDocument(*document, *loaded);
    EXPECT_EQ(loaded->Test().GetSection().GetName(), "Проверочный тест");
    // Saving the loaded document must give the same bytes, so writing has to be repeatable as well
    // as readable.
    EXPECT_TRUE(Save(*loaded) == archive);

    // The golden file reads as the fixture it was saved from, also from a file.
    ExpectSameDocument(*document, *ImportTestFromFile(DataPath("golden/full.kvz")));
    // A round trip would not notice the writer and the reader changing in step; the golden files,
    // saved earlier, do.
    ExpectSameDocument(*MakeEmptyDocument(), *ImportTestFromFile(DataPath("golden/empty.kvz")));
}

// A question's own evaluation model is not part of the file: it comes back with its kind's
// default.
TEST(KvzReader, AQuestionsOwnEvaluationModelIsNotCarried)
{
    std::unique_ptr<ToxTestDocument> document = MakeFullDocument();
    TQuestion& question = QuestionOf(*document, 0);
    // Taken before the model is replaced, as there is no other record of the default.
    const std::string defaultModel = question.GetEvaluationModel()->ClassName();
    question.SetEvaluationModel(std::make_unique<TevmLax>());
    const std::unique_ptr<ToxTestDocument> loaded = Load(Save(*document));
    EXPECT_EQ(QuestionOf(*loaded, 0).GetEvaluationModel()->ClassName(), defaultModel);
    // Guards the check above: if the default were TevmLax itself, the comparison could not show
    // that the model was dropped.
    EXPECT_NE(defaultModel, "TevmLax");
}

TEST(KvzReader, ValueFormsAndOptionalPartsReadAsTheFormatSays)
{
    const std::unique_ptr<ToxTestDocument> base = LoadXml(BaseXml());
    const auto& input = static_cast<const TSimpleQuestion&>(QuestionOf(*base, 1));
    // Precision in its canonical form; "exact" is no preprocessing, sentence normalised.
    EXPECT_EQ(
        static_cast<const TBasicTextPattern&>(input.GetRightAnswer().GetPatterns(0)).GetPrecision(),
        "0.5");
    const auto& regExp =
        static_cast<const TRegExpTextPattern&>(input.GetRightAnswer().GetPatterns(1));
    EXPECT_FALSE(regExp.GetPreprocessSpaces());
    EXPECT_TRUE(regExp.GetNormalizeSentence());
    // The clipboard data of a picture, taken over deflated.
    const auto& picture = static_cast<const TGPO&>(
        static_cast<TPaperQuestion&>(QuestionOf(*base, 0)).GetQuestion().GetObjects(2));
    EXPECT_EQ(picture.GetSourceFormat(), "Rich Text Format");
    EXPECT_EQ(picture.GetSourceData(), "{\\rtf1 text}");
    // The file says nextQuestionId="6", and the model keeps the last used code, one less.
    EXPECT_EQ(base->Test().GetLastUsedQuestionTag(), 5);

    // Names in capitals, words in any case, unknown attributes and children of elements that
    // are not lists.
    std::string loud = BaseXml();
    loud = Replaced(loud, "<oxelTest version=\"2\">", "<OXELTEST VERSION=\"2\" extra=\"1\">");
    loud = Replaced(loud, "</oxelTest>", "</OXELTEST>");
    loud = Replaced(loud, "baseItemsUsed=\"all\" distractorsUsed=\"all\"",
                    "BASEITEMSUSED=\"ALL\" distractorsUsed=\"0\"");
    // Changes the first question only: it is disabled with a capitalised word, and an unknown note
    // element is put before its content, which must be skipped.
    loud = Replaced(loud, "enabled=\"true\">\n        <content>",
                    "enabled=\"False\">\n        <note/>\n        <content>");
    loud = Replaced(loud, "<testInfo nextQuestionId=\"6\"/>", "<testInfo nextQuestionId=\"60\"/>");
    const std::unique_ptr<ToxTestDocument> loaded = LoadXml(loud);
    EXPECT_TRUE(QuestionOf(*loaded, 0).GetDisabled());
    const auto& match = static_cast<const TBindQuestion&>(QuestionOf(*loaded, 2));
    // The model has its own numbers for the words of the file: "ALL" becomes 0, while "0" extra
    // items becomes -1.
    EXPECT_EQ(match.GetLeftItemsUsed(), 0);
    EXPECT_EQ(match.GetRightExtraItemsUsed(), -1);
    EXPECT_EQ(loaded->Test().GetLastUsedQuestionTag(), 59);

    // Absent optional parts: no profiles, no next code (the largest code is the last used),
    // a pattern that is not number-aware keeps precision "0" whatever the file says, editable
    // answers without instant feedback, a picture without clipboard data.
    std::string sparse = BaseXml();
    sparse = Replaced(sparse, "id=\"2\"", "id=\"9\"");
    // Question 1 becomes 3 while the matching question still carries 3, and duplicates are
    // refused. The next edit therefore moves the matching question to 7, found by the matchOptions
    // that follow it. The largest code is then the 9 given above.
    sparse = Replaced(sparse, "id=\"1\"", "id=\"3\"");
    sparse = Replaced(sparse,
                      "id=\"3\" weight=\"1\" enabled=\"true\">\n        <content/>\n"
                      "        <matchOptions",
                      "id=\"7\" weight=\"1\" enabled=\"true\">\n        <content/>\n"
                      "        <matchOptions");
    sparse = Replaced(sparse, "  <testInfo nextQuestionId=\"6\"/>\n", "");
    // The same "abc" is refused as a number when the pattern is number-aware; here it must not
    // even be looked at.
    sparse = Replaced(sparse, "numericAware=\"true\" precision=\"0.50\"",
                      "numericAware=\"false\" precision=\"abc\"");
    // Both attributes go at once, since a format without data is an error.
    sparse = Replaced(sparse,
                      " clipboardFormat=\"Rich Text Format\" clipboardData=\"images/1.dat\"", "");
    // Belongs with the next edit: editable answers forbid the instantFeedback element, and answers
    // that are not editable require it. Either edit alone would make the file invalid.
    sparse = Replaced(sparse, "editableAnswers=\"false\"", "editableAnswers=\"true\"");
    sparse = Replaced(sparse,
                      "      <instantFeedback answerCorrectness=\"false\" "
                      "totalPercentCorrect=\"false\"/>\n",
                      "");
    const std::unique_ptr<ToxTestDocument> lean = LoadXml(sparse);
    // With testInfo gone the value comes from the largest code among the questions.
    EXPECT_EQ(lean->Test().GetLastUsedQuestionTag(), 9);
    EXPECT_EQ(static_cast<const TBasicTextPattern&>(
                  static_cast<const TSimpleQuestion&>(QuestionOf(*lean, 1))
                      .GetRightAnswer()
                      .GetPatterns(0))
                  .GetPrecision(),
              "0");
    EXPECT_TRUE(static_cast<const TGPO&>(
                    static_cast<TPaperQuestion&>(QuestionOf(*lean, 0)).GetQuestion().GetObjects(2))
                    .GetSourceFormat()
                    .empty());
    const ToxTestProfile& profile = lean->Profiles().Profiles(0);
    EXPECT_FALSE(profile.GetConfiguration().InstantQuestionResults);
    EXPECT_TRUE(profile.GetResultPolicy().SectionResultsAvailable);
    EXPECT_FALSE(profile.GetResultPolicy().QuestionResultsAvailable);

    // Cuts out everything from the start of the profiles element up to testInfo. The second
    // argument of substr is a length, hence the difference of the two positions.
    const std::string bare =
        Replaced(BaseXml(),
                 BaseXml().substr(BaseXml().find("  <profiles>"),
                                  BaseXml().find("  <testInfo") - BaseXml().find("  <profiles>")),
                 "");
    EXPECT_EQ(LoadXml(bare)->Profiles().GetProfileCount(), 0);
}

// A stored clipboard copy (another writer's choice) is compressed anew by the picture.
TEST(KvzReader, StoredClipboardDataIsCompressedAnew)
{
    std::vector<TEntry> entries = PictureEntries();
    // Index 2 is images/1.dat, by the order in PictureEntries.
    entries[2].Stored = true;
    entries.push_back({"test.xml", BaseXml(), false});
    const std::unique_ptr<ToxTestDocument> loaded = Load(MakeArchive(entries));
    const auto& picture = static_cast<const TGPO&>(
        static_cast<TPaperQuestion&>(QuestionOf(*loaded, 0)).GetQuestion().GetObjects(2));
    EXPECT_EQ(picture.GetSourceData(), "{\\rtf1 text}");
}

// Each fixture shows one fault of test.xml, named after it.
TEST(KvzReader, BrokenFilesAreRefusedWithTheirMessage)
{
    struct Case {
        const char* fixture;
        const char* message;
    };
    // Numbers can be refused in two places, and the message shows where. For matching distractors
    // "-1" is stopped by the reader, as it would be taken for the model's own value for none,
    // while "-2" reaches the setter and gets its message. Likewise baseItemsUsed "0" is refused
    // because 0 means all in the model. The next question code must exceed the largest one used:
    // with a largest code of 5, 5 is refused and the 6 of base-test.xml is accepted.
    const Case cases[] = {
        {"NotXml", "XML parsing error."},
        {"TextBetweenElements", "XML parsing error."},
        {"CDataSection", "XML parsing error."},
        {"DocumentType", "XML parsing error."},
        {"EntityExpansion", "XML parsing error."},
        {"ExternalEntity", "XML parsing error."},
        {"UndeclaredEntity", "XML parsing error."},
        {"ControlCharacterReference", "XML parsing error."},
        {"UnclosedElement", "XML parsing error."},
        {"DeepNesting", "XML parsing error."},
        {"WrongRoot", "Element \"test\" found instead of expected \"oxelTest\"."},
        {"MissingVersion", "Attribute \"version\" of element \"oxelTest\" is missing."},
        {"Version20", "Неизвестная версия файла: \"2.0\"."},
        {"MissingRootSection", "Element \"section\" not found in parent element \"oxelTest\"."},
        {"MissingSectionTitle", "Attribute \"title\" of element \"section\" is missing."},
        {"CommentElementInQuestions",
         "Element \"comment\" found instead of expected \"question\"."},
        {"ForeignElementInSections", "Element \"group\" found instead of expected \"section\"."},
        {"UnknownQuestionType", "Unknown question type: \"essay\"."},
        {"QuestionIdZero", "Invalid question ID: 0."},
        {"QuestionIdNegative", "Invalid question ID: -5."},
        {"QuestionIdNotANumber", "'x7' is not a valid integer value"},
        {"QuestionIdOverflow", "'9223372036854775808' is not a valid integer value"},
        {"DuplicateQuestionId", "Duplicate question ID: 1."},
        {"NextQuestionIdNotAboveTheCodes",
         "Invalid attribute value: nextQuestionId = 5 (must be greater than the maximum used "
         "question ID, which is 5)."},
        {"NextQuestionIdOverflow", "'99999999999999999999' is not a valid integer value"},
        {"WeightAboveRange", "Вес вопроса должен быть в пределах от 1 до 1000."},
        {"WeightNotANumber", "Вес вопроса должен быть в пределах от 1 до 1000."},
        {"EnabledNotBoolean", "\"yes\" is not a valid boolean value."},
        {"MissingQuestionContent", "Element \"content\" not found in parent element \"question\"."},
        {"BadLabel", "Недопустимая метка вопроса: \"две метки\"."},
        {"ForeignElementInLabels", "Element \"tag\" found instead of expected \"label\"."},
        {"UnknownContentType", "Unknown content type: \"b\"."},
        {"TextWithoutValue", "Attribute \"value\" of element \"text\" is missing."},
        {"UnknownImageFormat", "Unknown image format: \"gif\"."},
        {"ImageWithoutExtension", "Unknown image format: \"\"."},
        {"MissingPicture", "Файл \"images/9.png\" не найден."},
        {"ClipboardFormatWithoutData",
         "Attribute \"clipboardData\" of element \"img\" is missing."},
        {"MissingClipboardData", "Файл \"images/9.dat\" не найден."},
        {"ChoiceWithoutCorrect", "Attribute \"correct\" of element \"choice\" is missing."},
        {"ChoiceFixedNotBoolean", "\"0\" is not a valid boolean value."},
        {"ForeignElementInChoices", "Element \"option\" found instead of expected \"choice\"."},
        {"UnknownPatternType", "Unknown pattern type: \"glob\"."},
        {"TextPatternSpacesUnknown", "\"trim\" is not a valid value for the attribute \"spaces\"."},
        {"RegExpSpacesUnknown", "\"exactly\" is not a valid value for the attribute \"spaces\"."},
        {"QualityAboveOne", "BasicTextPattern.SetQuality: Invalid argument: \"1.5\"."},
        {"QualityWithComma", "'0,5' is not a valid floating point value"},
        {"RegExpQualityNegative", "RegExpTextPattern.SetQuality: Invalid argument: \"-0.5\"."},
        {"PrecisionNotANumber", "Invalid number: \"abc\"."},
        {"PrecisionNegative", "BasicTextPattern.SetPrecision: Invalid argument: \"-1\"."},
        {"NumericAwareWithoutPrecision",
         "Attribute \"precision\" of element \"pattern\" is missing."},
        {"PatternWithoutWildcard", "Attribute \"wildcard\" of element \"pattern\" is missing."},
        {"MissingMatchOptions",
         "Element \"matchOptions\" not found in parent element \"question\"."},
        {"BaseItemsUsedZero", "\"0\" is not a valid value for the attribute \"baseItemsUsed\"."},
        {"MatchDistractorsMinusOne",
         "\"-1\" is not a valid value for the attribute \"distractorsUsed\"."},
        {"MatchDistractorsNegative", "BindQuestion.SetRightExtraItemsUsed: Invalid argument: -2."},
        {"PairWithoutMatchingItem",
         "Element \"matchingItem\" not found in parent element \"pair\"."},
        {"MatchingItemWithoutContent",
         "Element \"content\" not found in parent element \"matchingItem\"."},
        {"OrderDistractorsZero",
         "\"0\" is not a valid value for the attribute \"distractorsUsed\"."},
        {"SequenceItemsUsedNegative",
         "SequenceQuestion.SetSequenceItemsUsed: Invalid argument: -3."},
        {"ClassifyMinimumWithAllItems",
         "\"2\" is not a valid value for the attribute \"minItemsPerCategoryUsed\"."},
        {"ClassifyItemsUsedNegative", "ArrangeQuestion.SetItemsUsed: Invalid argument: -1."},
        {"ClassifyMinimumNegative",
         "ArrangeQuestion.SetMinItemsPerCategoryUsed: Invalid argument: -1."},
        {"CategoryWithoutTitle",
         "Element \"categoryTitle\" not found in parent element \"category\"."},
        {"UnknownModifierType", "Unknown modifier type: \"teleport\"."},
        {"ForeignElementInModifiers", "Element \"rule\" found instead of expected \"modifier\"."},
        {"UnknownEvaluationModel", "Unknown evaluation model type: \"fuzzy\"."},
        {"ApplyToUnknownQuestionType", "Unknown question type: \"essay\"."},
        {"NewWeightZero", "Вес вопроса должен быть в пределах от 1 до 1000."},
        {"ScriptWithAnotherChild", "Element \"line\" found instead of expected \"script\"."},
        {"ScriptWithoutLine", "Attribute \"line\" of element \"script\" is missing."},
        {"NegativeChoiceContentMissing",
         "Element \"content\" not found in parent element \"modifier\"."},
        {"QuestionsPerSectionZero",
         "\"0\" is not a valid value for the attribute \"questionsPerSection\"."},
        {"QuestionsPerSectionNegative",
         "oxWorkConfiguration.SetQuestionsPerSection: Invalid argument: -3."},
        {"DurationZero", "\"0\" is not a valid value for the attribute \"durationMinutes\"."},
        {"DurationAll", "'all' is not a valid integer value"},
        {"MissingSessionOptions",
         "Element \"sessionOptions\" not found in parent element \"profile\"."},
        {"InstantFeedbackWithEditableAnswers",
         "Element \"instantFeedback\" is not allowed in the given context."},
        {"MissingInstantFeedback",
         "Element \"instantFeedback\" not found in parent element \"profile\"."},
        {"TestResultsWithoutMark", "Attribute \"mark\" of element \"testResults\" is missing."},
        {"QuestionListWithoutQuestionResults",
         "Attribute \"questionList\" of element \"sectionResults\" has invalid value in the given "
         "context."},
        {"MarkScaleWithoutMarks", "Element \"marks\" not found in parent element \"markScale\"."},
        {"MarkScaleFirstBoundNotZero", "Ошибочная шкала оценивания."},
        {"MarkScaleDecreasing", "Ошибочная шкала оценивания."},
        {"MarkScaleTooManyMarks", "Ошибочная шкала оценивания."},
        {"MarkWithoutTitle", "Attribute \"title\" of element \"mark\" is missing."},
        {"ForeignElementInProfiles", "Element \"template\" found instead of expected \"profile\"."},
    };
    // Compared with the directory at the end, in both directions: a fixture that no case names
    // fails the test, and so does a case whose file is gone.
    std::set<std::string> used;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        used.insert(std::string(c.fixture) + ".xml");
        const std::string xml = ReadFile(DataPath(std::string("broken/") + c.fixture + ".xml"));
        // A failed assertion in the reader gives a text of its own and so never passes for the
        // expected refusal.
        EXPECT_EQ(MessageOrAssertionOf([&] { LoadXml(xml); }), c.message);
    }
    std::set<std::string> present;
    // The order of a directory listing is unspecified; the set makes the comparison independent of
    // it.
    for (const auto& entry : std::filesystem::directory_iterator(DataPath("broken")))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, used);
}

TEST(KvzReader, ArchivesThatAreNotKvzFilesAreRefused)
{
    // Begins like a zip archive, with the signature of a local header, but no directory follows.
    EXPECT_EQ(MessageOrAssertionOf([] { Load("PK\x03\x04 not really"); }), kDamaged);
    // A well-formed archive, with everything but the one entry that the reader cannot do without.
    EXPECT_EQ(MessageOrAssertionOf([] { Load(MakeArchive(PictureEntries())); }),
              "Файл \"test.xml\" не найден.");
    // Only the beginning is compared: rfind with position 0 returns 0 exactly when the message
    // starts with these words.
    EXPECT_EQ(MessageOrAssertionOf([] {
                  ImportTestFromFile("/nonexistent/test.kvz");
              }).rfind("Cannot open file", 0),
              0u);
}

// Damage inside test.xml is reported as such, not as the broken text it leads to.
TEST(KvzReader, DamagedEntriesAreReportedBeforeTheirContent)
{
    std::vector<TEntry> entries = PictureEntries();
    // Stored, not deflated, so that the text can be found and changed in the bytes of the archive.
    entries.push_back({"test.xml", BaseXml(), true});
    std::string archive = MakeArchive(entries);
    const size_t text = archive.find("<oxelTest");
    // Spoils the root's name as well as the checksum. A reader that parsed before checking would
    // complain about the XML, so the CRC message proves the order.
    archive[text + 1] = 'X';
    EXPECT_EQ(MessageOrAssertionOf([&] { Load(archive); }),
              "Файл \"test.xml\" поврежден (ошибка CRC).");

    // Deflated clipboard data is taken over without inflating, so it is checked on its own.
    const std::string spoiled =
        WithCentralRecord(Save(*LoadXml(BaseXml())), "images/1.dat", [](uint8_t* record) {
            // Flips one bit of the checksum declared at offset 16 and leaves the data alone.
            // Inflating it would succeed, so only a comparison of checksums can notice.
            zip::Put32(record + 16, zip::Get32(record + 16) ^ 1);
        });
    EXPECT_EQ(MessageOrAssertionOf([&] { Load(spoiled); }),
              "Файл \"images/1.dat\" поврежден (ошибка CRC).");
}

// Sizes are checked as the archive declares them, before anything is inflated: a bomb reads
// no more of the archive than its directory.
TEST(KvzReader, OversizedEntriesAreRefusedBeforeInflating)
{
    // 100 MiB of blanks, deflated to about 100 KB.
    const std::string blanks(100 << 20, ' ');
    std::vector<TEntry> bomb = PictureEntries();
    bomb.push_back({"test.xml", blanks, false});
    int64_t read = 0;
    EXPECT_EQ(LoadCounting(MakeArchive(bomb), read), kDamaged);
    // The deflated text alone is far larger than this bound, so a small count shows that its data
    // was not read.
    EXPECT_LT(read, 4096);

    const std::string archive = ArchiveOf(BaseXml());
    struct Case {
        const char* entry;
        int64_t size;
    };
    // Each size is one above the limit for its kind of entry, the smallest value that must be
    // refused.
    const Case cases[] = {
        {"test.xml", kvz::kMaxTestXmlSize + 1},
        {"images/1.png", kvz::kMaxPictureSize + 1},
        {"images/1.dat", kvz::kMaxClipboardDataSize + 1},
        {"styles/kvzhtml.xsl", kvz::kMaxContentSize + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The size fields of a central record are 32 bits wide.
        const auto size = static_cast<uint32_t>(c.size);
        // One field is too large while the other says 10, so checking just the compressed or just
        // the uncompressed size would let one of the two pass.
        for (const auto& [compressed, uncompressed] :
             {std::pair{size, 10u}, std::pair{10u, size}}) {
            EXPECT_EQ(
                LoadCounting(WithDeclaredSizes(archive, c.entry, compressed, uncompressed), read),
                kDamaged);
            EXPECT_LT(read, 65536);
        }
    }
}

// Every entry opened counts against one budget, so a picture named by many elements cannot
// multiply the archive's content.
TEST(KvzReader, EntriesReadTogetherStayWithinTheBudget)
{
    const std::string archive = ArchiveOf(BaseXml());
    TFastStringStream stream(archive);
    TZipReader zip(stream);
    const int64_t png = static_cast<int64_t>(PngBytes().size());
    // Room for exactly three openings: with 70 bytes a picture the budget is 210, the loop spends
    // all of it, and a fourth opening would need 280. Closing an entry gives nothing back.
    TZipResourceResolver resolver(zip, 3 * png);
    for (int i = 0; i < 3; ++i) {
        resolver.OpenEntry("images/1.png", png);
        resolver.CloseEntry();
    }
    EXPECT_EQ(MessageOf([&] { resolver.OpenEntry("images/1.png", png); }), kDamaged);

    TZipResourceResolver small(zip, 1000);
    // The second argument limits the single entry: 70 bytes against a limit of 69 are refused
    // although the budget of 1000 would do.
    EXPECT_EQ(MessageOf([&] { small.OpenEntry("images/1.png", png - 1); }), kDamaged);
    int64_t size = 0;
    uint32_t crc = 0;
    EXPECT_FALSE(small.OpenRawEntry("images/1.png", png, size, crc));  // stored: nothing opened
    // After a refusal and a declined raw opening the resolver still works, and no CloseEntry is
    // due for either. A size equal to the limit is accepted.
    small.OpenEntry("images/1.png", png);
    small.CloseEntry();
}

// The inputs the fuzzer keeps (crashers among them): each is read, and then saves and reads
// back to the same bytes, or is refused with an ordinary message; the text of one that is not
// an archive reads as an element tree as the fuzzer checks it.
TEST(KvzReader, FuzzCorpusIsReadOrRefusedCleanly)
{
    int read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DataPath("fuzz"))) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string input = ReadFile(entry.path().string());
        if (!kvzfuzz::IsArchive(input)) {
            EXPECT_EQ(kvzfuzz::XmlTreeFault(input), "");
        }
        const std::string archive = kvzfuzz::ArchiveOfInput(input);
        std::unique_ptr<ToxTestDocument> document;
        // On a refusal the assignment is never reached and document stays null, which is how the
        // two outcomes are told apart below.
        const std::string message = MessageOrAssertionOf([&] { document = Load(archive); });
        // An ordinary message is fine, but a failed assertion is a programming error that the
        // input has reached.
        ASSERT_NE(message, "<assertion>");
        if (!document)
            continue;
        ++read;
        // The comparison starts from the first saving, not from the input, since an archive made
        // elsewhere may hold the same test in other bytes.
        const std::string saved = Save(*document);
        EXPECT_EQ(Save(*Load(saved)), saved);
    }
    // Without this the test would also pass on an empty directory, or if the reader refused every
    // input.
    EXPECT_GT(read, 0);
}
