/*
 * Builds test documents directly through the model's classes, passes them through the kvz writer
 * and reader in memory, and takes archives apart and puts them together again. MakeFullDocument
 * fills its sections from the helpers of the unnamed namespace, with quotes, tabs, repeated blanks
 * and empty parts among the values, so a round trip followed by ExpectSameDocument covers them.
 * Entries and MakeArchive are opposites, and WithTestXml chains them to swap one entry. A missing
 * entry or a differing document is reported as a gtest failure, so EntryOf and ExpectSameDocument
 * belong inside a running test.
 */
#include "mod/kvz/tests/KvzKit.h"

#include <gtest/gtest.h>

#include "mod/kvz/KvzReader.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "tech/bag/Bag.h"
#include "tech/core/ProcessUtils.h"
#include "tech/zip/ZipFormat.h"
#include "tech/zip/ZipReader.h"
#include "tech/zip/ZipWriter.h"

namespace kvzkit {

namespace {

void AddItem(TContentPackage& package, const std::string& text)
{
    AddText(package.Add(std::make_unique<TContentItem>()).Content(), text);
}

TTestQuestion& AddChoiceQuestion(ToxSection& section)
{
    auto& question =
        static_cast<TTestQuestion&>(section.AddQuestion(std::make_unique<TTestQuestion>()));
    TPaper& text = question.GetQuestion();
    AddText(text, "Сколько будет 2 + 2?");
    text.AddObject(std::make_unique<TLPO>());
    // This is the picture with clipboard data; the one in the ordering question has none, so the
    // full document covers both forms.
    AddPicture(text, kPngGraphicClass, PngBytes(), "Rich Text Format", "{\\rtf1 четыре}");
    question.SetPoints(5);
    AddText(question.AddAnswer().GetPaper(), "3");
    question.GetAnswers(0).SetFlags(tafFixed);
    // Holds the five characters that have predefined entities in XML, so the text comes back whole
    // only if they are escaped properly.
    AddText(question.AddAnswer().GetPaper(), "4 <четыре> & \"ровно\" 'так'");
    // Answers are named by index, here and in GetAnswers(0), so inserting one above would shift
    // both the fixed answer and the chosen one.
    question.GetTestState().AddAnswer(1);
    question.AddAnswer();  // an empty paper
    question.AddNoCorrectAnswer();
    question.AddLabel("арифметика");
    question.AddLabel("простые");
    question.GetModifiers().Add(std::make_unique<ToxmodNoSingleChoiceHint>());
    question.GetModifiers().Add(std::make_unique<ToxmodNoCorrectAnswer>());
    auto content = std::make_unique<ToxmodSetNoCorrectAnswerContent>();
    TPaper other;
    AddText(other, "Ни один не подходит");
    content->SetContent(other);
    question.GetModifiers().Add(std::move(content));
    return question;
}

void AddFreeAnswerQuestion(ToxSection& section)
{
    auto& question =
        static_cast<TSimpleQuestion&>(section.AddQuestion(std::make_unique<TSimpleQuestion>()));
    // Text is kept in an XML attribute, where a parser turns a literal tab or line break into a
    // blank. These two come back only when written as character references, and the double blank
    // must not be collapsed.
    AddText(question.GetQuestion(), "Напишите  число\tчетыре\nцифрами");
    question.SetDisabled(true);
    auto text = std::make_unique<TBasicTextPattern>();
    text->SetCriterionText("  четыре  целых  ");
    text->SetQuality(1);
    text->SetAreSpacesConsidered(true);
    text->SetIsNumberAware(true);
    // The canonical form: a file's "0.50" reads back as "0.5".
    text->SetPrecision("0.5");
    text->SetAreWildcardsSupported(true);
    question.GetRightAnswer().Add(std::move(text));
    auto plain = std::make_unique<TBasicTextPattern>();
    plain->SetCriterionText("4");
    // The fractions used as qualities, 0.5, 0.75 and 0.125, are exact in binary, so they pass
    // through decimal text without rounding.
    plain->SetQuality(0.5f);
    plain->SetIsCaseSensitive(true);
    question.GetRightAnswer().Add(std::move(plain));
    auto exact = std::make_unique<TRegExpTextPattern>();
    exact->SetRegExp("^\\s*4\\s*$");
    exact->SetQuality(0.75f);
    exact->SetNormalizeSentence(true);  // what "exact" reads back as
    question.GetRightAnswer().Add(std::move(exact));
    // The three regular expressions differ in their pair of space settings: the one above sets
    // only the normalising, this one only the preprocessing, the next one both.
    auto folded = std::make_unique<TRegExpTextPattern>();
    folded->SetRegExp("чет.ре");
    folded->SetQuality(0.125f);
    folded->SetIsCaseSensitive(true);
    folded->SetPreprocessSpaces(true);
    question.GetRightAnswer().Add(std::move(folded));
    auto normalized = std::make_unique<TRegExpTextPattern>();
    normalized->SetRegExp("4");
    normalized->SetPreprocessSpaces(true);
    normalized->SetNormalizeSentence(true);
    question.GetRightAnswer().Add(std::move(normalized));
    auto weight = std::make_unique<ToxmodSetWeight>();
    weight->SetNewWeight(7);
    question.GetModifiers().Add(std::move(weight));
}

void AddMatchingQuestion(ToxSection& section)
{
    auto& question =
        static_cast<TBindQuestion&>(section.AddQuestion(std::make_unique<TBindQuestion>()));
    AddText(question.GetQuestion(), "Сопоставьте");
    for (const char* left : {"Москва", "Париж", "Рим"})
        AddItem(question.GetLeft(), left);
    // The first three pair with the left items in order; the last two are extra items without a
    // partner.
    for (const char* right : {"Россия", "Франция", "Италия", "Испания", "Греция"})
        AddItem(question.GetRight(), right);
    question.SetLeftItemsUsed(2);
    // The model's -1 corresponds to distractorsUsed="0" in the file. A literal "-1" in the file is
    // refused, so the two notations must not be mixed up.
    question.SetRightExtraItemsUsed(-1);
}

void AddOrderingQuestion(ToxSection& section)
{
    auto& question =
        static_cast<TSequenceQuestion&>(section.AddQuestion(std::make_unique<TSequenceQuestion>()));
    AddText(question.GetQuestion(), "Упорядочите");
    for (const char* item : {"один", "два", "три"})
        AddItem(question.GetSequence(), item);
    TContentItem& trash = question.GetTrash().Add(std::make_unique<TContentItem>());
    AddPicture(trash.Content(), kJpegGraphicClass, JpegBytes());
    question.SetTrashItemsUsed(1);
}

// The two numbers must be chosen together: the reader refuses a minimum of 2 when all items are
// used. MakeFullDocument therefore pairs 0 with 0, and a minimum of 1 with 3 items.
void AddClassificationQuestion(ToxSection& section, int32_t itemsUsed, int32_t minimum)
{
    auto& question =
        static_cast<TArrangeQuestion&>(section.AddQuestion(std::make_unique<TArrangeQuestion>()));
    AddText(question.GetQuestion(), "Распределите");
    TArrangeCategory& even = question.AddCategory(std::make_unique<TArrangeCategory>());
    AddText(even.Title().Content(), "Чётные");
    AddItem(even.Data(), "2");
    AddItem(even.Data(), "4");
    TArrangeCategory& odd = question.AddCategory(std::make_unique<TArrangeCategory>());
    AddText(odd.Title().Content(), "Нечётные");
    AddItem(odd.Data(), "3");
    // The reader refuses a category that lacks a categoryTitle element, so the writer has to put
    // one out even for this untitled category.
    question.AddCategory(std::make_unique<TArrangeCategory>());  // no title, no items
    question.SetItemsUsed(itemsUsed);
    question.SetMinItemsPerCategoryUsed(minimum);
}

void AddProfiles(ToxTestProfileCollection& profiles)
{
    ToxTestProfile exam;
    exam.SetTitle("Экзамен");
    ToxWorkConfiguration& config = exam.GetConfiguration();
    config.SetQuestionsPerSection(5);
    config.UseLabelExpression = true;
    // Refers to the two labels that AddChoiceQuestion gives its question; rename them together.
    config.LabelExpression.SetText("арифметика | простые");
    config.ShuffleQuestions = true;
    config.SetTimeLimitMinutes(45);
    config.ClientBrowsableQuestions = true;
    // The reader refuses instant feedback beside editable answers, so one profile cannot cover
    // both. This one takes the feedback, the practice profile below the editable answers.
    config.InstantQuestionResults = true;
    ToxStudentResultPolicy& results = exam.GetResultPolicy();
    results.ResultsAvailable = true;
    results.TotalPartRightAvailable = true;
    results.TotalWeightRightAvailable = true;
    results.QuestionResultsAvailable = true;
    results.QuestionPartRightAvailable = true;
    results.QuestionRightAnswerAvailable = true;
    results.SectionResultsAvailable = true;
    results.SectionPartRightAvailable = true;
    results.SectionWeightRightAvailable = true;
    results.SectionQuestionCountAvailable = true;
    // A question list in the section results is accepted only together with question results,
    // which are switched on above.
    results.SectionQuestionsAvailable = true;
    // The first bound must be 0 and the bounds must not decrease, or the scale is refused. 0.7 and
    // 0.85 have no exact binary form, so the written text must lead back to the same float.
    exam.GetMarkScale().SetItems({{"2", 0.0f}, {"3", 0.5f}, {"4", 0.7f}, {"5", 0.85f}});
    exam.GetModifierList().Add(std::make_unique<ToxmodShuffle>());
    profiles.AddProfile(exam);

    ToxTestProfile practice;
    practice.SetTitle("Тренировка");
    practice.GetConfiguration().EditableAnswers = true;
    profiles.AddProfile(practice);
}

}  // namespace

std::string PngBytes()
{
    // The length is passed because the data holds zero bytes: built from the pointer alone, the
    // string would end after 8 of its 70 bytes. Change the number along with the data.
    return std::string("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00"
                       "\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1F\x15\xC4\x89\x00\x00\x00"
                       "\x0D\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\xF0\x1F\x00\x05\x00\x01\xFF"
                       "\x89\x99\x3D\x1D\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
                       70);
}

std::string JpegBytes()
{
    // Here too the length is needed: the first zero byte comes after 4 of the 22.
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                       "\xFF\xD9",
                       22);
}

void AddText(TPaper& paper, const std::string& text)
{
    paper.AddObject(std::make_unique<TTPO>(text));
}

TGPO& AddPicture(TPaper& paper, const std::string& graphicClass, const std::string& bytes,
                 const std::string& format, const std::string& clipboard)
{
    auto& picture = static_cast<TGPO&>(paper.AddObject(std::make_unique<TGPO>()));
    TFastStringStream source(bytes);
    picture.SetGraphic(graphicClass, source);
    // Format and data go together: with an empty format the clipboard argument is ignored, and the
    // reader refuses a format that comes without data.
    if (!format.empty()) {
        picture.SetSourceFormat(format);
        picture.SetSourceData(clipboard);
    }
    return picture;
}

std::unique_ptr<ToxTestDocument> MakeEmptyDocument()
{
    return ToxTestDocument::CreateNew();
}

std::unique_ptr<ToxTestDocument> MakeFullDocument()
{
    std::unique_ptr<ToxTestDocument> document = ToxTestDocument::CreateNew();
    ToxTest& test = document->Test();
    ToxSection& root = test.GetSection();
    root.SetName("Проверочный тест");
    AddChoiceQuestion(root);
    AddFreeAnswerQuestion(root);
    AddMatchingQuestion(root);
    AddOrderingQuestion(root);
    AddClassificationQuestion(root, 0, 0);
    root.GetModifiers().Add(std::make_unique<ToxmodShuffle>());

    ToxSection& child = root.AddSection(std::make_unique<ToxSection>());
    child.SetName("Раздел 2");
    AddClassificationQuestion(child, 3, 1);
    auto model = std::make_unique<ToxmodSetEvaluationModel>();
    model->SetModel(std::make_unique<TevmDichotomic>());
    // The names are those of the C++ classes without the leading T.
    model->SetQuestionClassNames({"TestQuestion", "SimpleQuestion"});
    child.GetModifiers().Add(std::move(model));
    auto script = std::make_unique<ToxmodScript>();
    // Each line becomes the "line" attribute of its own script element, so the indentation and the
    // empty line have to survive as attribute values.
    script->SetScript({"begin", "  x := 1;", "", "end."});
    child.GetModifiers().Add(std::move(script));
    auto empty = std::make_unique<ToxmodScript>();
    empty->SetScript({});  // written without script elements
    child.GetModifiers().Add(std::move(empty));
    // The title attribute is mandatory for the reader, so it must be written even when the name is
    // empty.
    child.AddSection(std::make_unique<ToxSection>());  // unnamed, empty

    // The file holds the next code, one higher: 10 here is 11 there. Without that entry the reader
    // would fall back on the largest code among the questions.
    test.SetLastUsedQuestionTag(10);
    AddProfiles(document->Profiles());
    return document;
}

std::string Save(const ToxTestDocument& document, uint8_t flags)
{
    TFastMemoryStream stream;
    ExportTestToStream(document, stream, flags);
    return stream.ToString();
}

std::unique_ptr<ToxTestDocument> Load(const std::string& archive)
{
    TFastStringStream stream(archive);
    return ImportTestFromStream(stream);
}

std::vector<TEntry> Entries(const std::string& archive)
{
    TFastStringStream stream(archive);
    TZipReader zip(stream);
    std::vector<TEntry> entries;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        TEntry entry;
        entry.Name = zip.GetEntryName(i);
        // Kept so that MakeArchive can write the entry the same way it was found, stored or
        // deflated.
        entry.Stored = zip.GetEntryRecord(i).Method == zip::kMethodStored;
        zip.OpenEntry(entry.Name);
        entry.Data = ReadStreamTailBuffered(zip.GetEntryStream());
        zip.CloseEntry();
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string EntryOf(const std::string& archive, const std::string& name)
{
    for (TEntry& entry : Entries(archive))
        if (entry.Name == name)
            return entry.Data;
    // The failure is not fatal: the caller goes on with an empty string, so later checks in the
    // same test may fail as a consequence.
    ADD_FAILURE() << "no entry " << name;
    return {};
}

std::string MakeArchive(const std::vector<TEntry>& entries)
{
    TFastMemoryStream stream;
    TZipWriter zip(stream);
    for (const TEntry& entry : entries) {
        zip.BeginEntry(entry.Name, entry.Stored);
        WriteStreamRawString(zip.GetEntryStream(), entry.Data);
        zip.EndEntry();
    }
    // Writes the central directory, without which a zip archive cannot be opened; it must come
    // after the last entry and before the bytes are taken.
    zip.Finish();
    return stream.ToString();
}

std::string WithTestXml(const std::string& archive, const std::string& xml)
{
    std::vector<TEntry> entries = Entries(archive);
    // Every entry of that name is replaced. If there is none, the archive is rebuilt with its old
    // content and no failure is raised.
    for (TEntry& entry : entries)
        if (entry.Name == "test.xml")
            entry.Data = xml;
    return MakeArchive(entries);
}

void ExpectSameDocument(const ToxTestDocument& expected, const ToxTestDocument& actual)
{
    EXPECT_EQ(actual.Test().GetLastUsedQuestionTag(), expected.Test().GetLastUsedQuestionTag());
    // Bags compare byte for byte; the first differing question is named for the diagnosis.
    std::vector<TQuestion*> a, b;
    expected.Test().GetSection().CollectQuestions(a);
    actual.Test().GetSection().CollectQuestions(b);
    // Equal counts make b[i] valid below. A failed ASSERT leaves only this function, and the
    // calling test carries on.
    ASSERT_EQ(a.size(), b.size());
    // Comparing inside ASSERT_TRUE keeps the binary strings out of the failure message, which gets
    // the index and class name instead.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(WriteObjectToString(*a[i]) == WriteObjectToString(*b[i]))
            << "question " << i << " (" << a[i]->ClassName() << ")";
    // Covers what the questions alone do not show, such as section names and section modifiers.
    EXPECT_TRUE(WriteObjectToString(expected.Test().GetSection()) ==
                WriteObjectToString(actual.Test().GetSection()));
    ASSERT_EQ(actual.Profiles().GetProfileCount(), expected.Profiles().GetProfileCount());
    for (int i = 0; i < expected.Profiles().GetProfileCount(); ++i)
        EXPECT_TRUE(WriteObjectToString(expected.Profiles().Profiles(i)) ==
                    WriteObjectToString(actual.Profiles().Profiles(i)))
            << "profile " << i;
}

std::string DataPath(const std::string& relative)
{
    // The directory is a macro that the build must define.
    return std::string(OX_TEST_DATA_DIR) + "/" + relative;
}

std::string ReadFile(const std::string& fileName)
{
    TFileStream file(fileName, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}

void WriteFile(const std::string& fileName, const std::string& data)
{
    TFileStream file(fileName, TFileStream::fmCreate);
    WriteStreamRawString(file, data);
}

TRun RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    // A program that reads its standard input meets the end at once instead of waiting.
    TFastStringStream input("");
    TFastMemoryStream output;
    TRun run;
    run.ExitCode = ExecuteWithPipes(program, arguments, input, output, 60000);
    run.Output = output.ToString();
    return run;
}

}  // namespace kvzkit
