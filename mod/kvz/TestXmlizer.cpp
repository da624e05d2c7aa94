/*
 * Walks a test document depth first and reports it to an event sink as XML elements and
 * attributes, while pictures go to the same sink as separate archive entries. Each construct has a
 * method that opens its element, adds the attributes, writes the children and closes the element,
 * so every Open needs its Close and attributes come before child elements. Two pieces of state run
 * through the whole walk: the question IDs, gathered on the way and checked at the end, and the
 * counter that numbers picture entries. Neither is reset here, so an instance serves one document.
 * A class or value with no place in the format raises an exception in mid-output, which leaves the
 * elements opened so far unclosed.
 */
#include "mod/kvz/TestXmlizer.h"

#include <algorithm>
#include <limits>

#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/XmlTestWriter.h"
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
#include "mod/oxelSystem/ProgramInfo.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

using namespace kvz;

namespace {

constexpr char kNoQuestionIds[] = "No question IDs available.";

std::string SchemaLocation()
{
    std::string site = TProgramInfo::GetWebsiteUrl();
    // The empty test has to come first, since back() on an empty string is undefined. A site
    // address without a final slash gains one, and one that already ends in a slash is left alone.
    if (site.empty() || site.back() != '/')
        site += '/';
    return site + "schema/kvz.xsd";
}

// "0.0000": rounded half away from zero, "." whatever the locale.
std::string FormatFraction(float value)
{
    std::string s = ConvertFloatToString(value, 4, '.');
    size_t dot = s.find('.');
    // Text without a point gets one at its end, so "1" becomes "1." and dot still marks the
    // position of the point for the count below.
    if (dot == std::string::npos) {
        dot = s.size();
        s += '.';
    }
    // For "0.5" the point is at 1 and the size is 3, which leaves 1 decimal, so three zeros are
    // added to give "0.5000".
    const size_t decimals = s.size() - dot - 1;
    if (decimals < 4)
        s.append(4 - decimals, '0');
    return s;
}

// Being noreturn, it lets callers use a kind as a table index right after their "kind < 0" check.
[[noreturn]] void RaiseUnknownClass(const char* what, const TMetaClass& cls)
{
    throw Exception(Format("Unknown %s class: \"%s\".", what, NiceClassName(cls).c_str()));
}

}  // namespace

TTestXmlizer::TTestXmlizer(TXmlTestEventSink& sink) : sink_(sink) {}

void TTestXmlizer::Open(std::string_view name)
{
    sink_.StartElement(name);
}

void TTestXmlizer::Close()
{
    sink_.EndElement();
}

void TTestXmlizer::Attribute(std::string_view name, std::string_view value)
{
    sink_.AddAttribute(name, value);
}

void TTestXmlizer::Boolean(std::string_view name, bool value)
{
    Attribute(name, value ? "true" : "false");
}

void TTestXmlizer::Integer(std::string_view name, int64_t value)
{
    Attribute(name, std::to_string(value));
}

// Zero is the stored form of "no limit" and is written as the given word, so 0 with "all" gives
// "all" and 3 gives "3". Other values, negative ones included, go out as plain numbers, so a
// caller with a special negative value must handle it before calling.
void TTestXmlizer::Count(std::string_view name, int32_t value, std::string_view word)
{
    if (value == 0)
        Attribute(name, word);
    else
        Integer(name, value);
}

void TTestXmlizer::Fraction(std::string_view name, float value)
{
    Attribute(name, FormatFraction(value));
}

// The sections must be written before the ID checks, because WriteQuestion fills questionIds_
// during that walk. The checks in turn must pass before testInfo can state the next ID.
void TTestXmlizer::WriteDocument(const ToxTestDocument& document)
{
    const ToxTest& test = document.Test();
    Open("oxelTest");
    Attribute("version", kFormatVersion);
    Attribute("xmlns:xsi", kXsiNamespace);
    Attribute("xsi:noNamespaceSchemaLocation", SchemaLocation());
    WriteSection(test.GetSection());

    const ToxTestProfileCollection& profiles = document.Profiles();
    if (profiles.GetProfileCount() > 0) {
        Open("profiles");
        for (int i = 0; i < profiles.GetProfileCount(); ++i)
            WriteProfile(profiles.Profiles(i));
        Close();
    }

    // A file whose codes repeat, or whose next code is not above them all, would not read
    // back: refused here rather than found when the file is opened.
    std::sort(questionIds_.begin(), questionIds_.end());
    // Sorting puts equal IDs side by side, so 7, 3, 7 becomes 3, 7, 7 and the search stops at the
    // first 7. It also leaves the largest ID at the back, which the code below relies on.
    const auto twin = std::adjacent_find(questionIds_.begin(), questionIds_.end());
    if (twin != questionIds_.end())
        throw Exception(Format("Duplicate question ID: %lld.", static_cast<long long>(*twin)));
    // The larger of the document's own counter and the highest ID present wins: a counter of 5
    // with IDs 3 and 9 gives 9, so nextQuestionId is 10. Without questions the counter stands
    // alone.
    int64_t last = test.GetLastUsedQuestionTag();
    if (!questionIds_.empty())
        last = std::max(last, questionIds_.back());
    // The upper limit is refused because last + 1 would overflow a signed integer. Zero is
    // accepted and makes the next ID 1.
    if (last < 0 || last == std::numeric_limits<int64_t>::max())
        throw Exception(kNoQuestionIds);
    Open("testInfo");
    Integer("nextQuestionId", last + 1);
    Close();
    Close();
}

// Sections nest by recursion, one call per level, and the stack check runs before anything of that
// level is written. The questions and sections lists are left out when they have no members, while
// title is always written.
void TTestXmlizer::WriteSection(const ToxSection& section)
{
    CheckStackDepth();
    Open("section");
    Attribute("title", section.GetName());
    if (section.GetQuestionCount() > 0) {
        Open("questions");
        for (int i = 0; i < section.GetQuestionCount(); ++i)
            WriteQuestion(section.GetQuestions(i));
        Close();
    }
    if (section.GetSectionCount() > 0) {
        Open("sections");
        for (int i = 0; i < section.GetSectionCount(); ++i)
            WriteSection(section.GetSections(i));
        Close();
    }
    WriteModifiers(section.GetModifiers());
    Close();
}

void TTestXmlizer::WriteQuestion(const TQuestion& question)
{
    Open("question");
    // The row number found in the table doubles as the enum value, so the rows of QuestionKinds
    // must stay in the order of TQuestionKind. The casts in the switch below rest on that match;
    // the pattern, content and modifier tables are used the same way.
    const int kind = FindKindByClass(QuestionKinds(), question.ClassType());
    if (kind < 0)
        RaiseUnknownClass("question", question.ClassType());
    Attribute("type", QuestionKinds()[static_cast<size_t>(kind)].Word);
    // Only positive IDs may be written. This is also the one place where IDs are collected, so a
    // question written by another route would escape the duplicate check in WriteDocument.
    if (question.GetTag() <= 0)
        throw Exception(kNoQuestionIds);
    questionIds_.push_back(question.GetTag());
    Integer("id", question.GetTag());
    Integer("weight", question.GetPoints());
    // The model stores the opposite flag, so it is inverted here.
    Boolean("enabled", !question.GetDisabled());
    // The content precedes the part that depends on the kind, and the cast requires every class in
    // QuestionKinds to derive from TPaperQuestion.
    WriteContent(static_cast<const TPaperQuestion&>(question).GetQuestion());
    switch (static_cast<TQuestionKind>(kind)) {
    case TQuestionKind::Select:
        WriteChoices(static_cast<const TTestQuestion&>(question));
        break;
    case TQuestionKind::Input:
        WritePatterns(static_cast<const TSimpleQuestion&>(question));
        break;
    case TQuestionKind::Match:
        WriteMatching(static_cast<const TBindQuestion&>(question));
        break;
    case TQuestionKind::Order:
        WriteOrdering(static_cast<const TSequenceQuestion&>(question));
        break;
    case TQuestionKind::Classify:
        WriteClassification(static_cast<const TArrangeQuestion&>(question));
        break;
    }
    if (question.GetLabelCount() > 0) {
        Open("labels");
        for (const std::string& label : question.GetLabelList()) {
            Open("label");
            Attribute("value", label);
            Close();
        }
        Close();
    }
    WriteModifiers(question.GetModifiers());
    Close();
}

void TTestXmlizer::WriteChoices(const TTestQuestion& question)
{
    if (question.GetAnswerCount() == 0)
        return;
    Open("choices");
    for (int i = 0; i < question.GetAnswerCount(); ++i) {
        const TTestAnswer& answer = question.GetAnswers(i);
        Open("choice");
        // Correctness is held in the question's test state and not in the answer, and the two are
        // matched by index.
        Boolean("correct", question.GetTestState().AnswerPresent(i));
        Boolean("fixed", answer.IsFixed());
        Boolean("negative", answer.IsNegative());
        WriteContent(answer.GetPaper());
        Close();
    }
    Close();
}

void TTestXmlizer::WritePatterns(const TSimpleQuestion& question)
{
    const TCompositeTextPattern& patterns = question.GetRightAnswer();
    if (patterns.GetPatternCount() == 0)
        return;
    Open("patterns");
    for (int i = 0; i < patterns.GetPatternCount(); ++i)
        WritePattern(patterns.GetPatterns(i));
    Close();
}

void TTestXmlizer::WritePattern(const TTextPattern& pattern)
{
    const int kind = FindKindByClass(PatternKinds(), pattern.ClassType());
    if (kind < 0)
        RaiseUnknownClass("pattern", pattern.ClassType());
    Open("pattern");
    Attribute("type", PatternKinds()[static_cast<size_t>(kind)].Word);
    // Everything other than Text is cast to TRegExpTextPattern, so a further pattern kind would
    // need its own branch here.
    if (static_cast<TPatternKind>(kind) == TPatternKind::Text) {
        const auto& text = static_cast<const TBasicTextPattern&>(pattern);
        Attribute("value", text.GetCriterionText());
        Fraction("quality", text.GetQuality());
        Boolean("caseSensitive", text.GetIsCaseSensitive());
        Attribute("spaces", text.GetAreSpacesConsidered() ? "normalize" : "ignore");
        Boolean("numericAware", text.GetIsNumberAware());
        // The precision is written only when numbers are compared as numbers; otherwise the
        // attribute is absent.
        if (text.GetIsNumberAware())
            Attribute("precision", text.GetPrecision());
        Boolean("wildcard", text.GetAreWildcardsSupported());
    } else {
        const auto& regExp = static_cast<const TRegExpTextPattern&>(pattern);
        Attribute("value", regExp.GetRegExp());
        Fraction("quality", regExp.GetQuality());
        Boolean("caseSensitive", regExp.GetIsCaseSensitive());
        // The preprocessing flag decides first: with it off the result is "exact" even if sentence
        // normalizing is on. The normalizing flag only chooses between "normalize" and "ignore".
        Attribute("spaces", !regExp.GetPreprocessSpaces()   ? "exact"
                            : regExp.GetNormalizeSentence() ? "normalize"
                                                            : "ignore");
    }
    Close();
}

// The left items and the first right items form pairs by index, and the right items beyond them
// are the distractors. With 3 left and 5 right items, indexes 0 to 2 become pairs and 3 and 4
// become distractors. The right list must therefore be at least as long as the left one.
void TTestXmlizer::WriteMatching(const TBindQuestion& question)
{
    Open("matchOptions");
    Count("baseItemsUsed", question.GetLeftItemsUsed(), "all");
    // Count turns 0 into "all", so using no distractors is stored as -1 and written here as "0".
    // Thus -1 gives "0", 0 gives "all" and 2 gives "2".
    if (question.GetRightExtraItemsUsed() == -1)
        Attribute("distractorsUsed", "0");
    else
        Count("distractorsUsed", question.GetRightExtraItemsUsed(), "all");
    Close();
    const TContentPackage& left = question.GetLeft();
    const TContentPackage& right = question.GetRight();
    if (left.GetCount() > 0) {
        Open("pairs");
        for (int i = 0; i < left.GetCount(); ++i) {
            Open("pair");
            Open("baseItem");
            WriteContent(left.GetItems(i).Content());
            Close();
            Open("matchingItem");
            WriteContent(right.GetItems(i).Content());
            Close();
            Close();
        }
        Close();
    }
    if (right.GetCount() > left.GetCount())
        WriteItems("distractors", "distractor", right, left.GetCount());
}

void TTestXmlizer::WriteOrdering(const TSequenceQuestion& question)
{
    Open("orderOptions");
    Count("sequenceItemsUsed", question.GetSequenceItemsUsed(), "all");
    Count("distractorsUsed", question.GetTrashItemsUsed(), "all");
    Close();
    if (question.GetSequence().GetCount() > 0)
        WriteItems("sequence", "sequenceItem", question.GetSequence());
    if (question.GetTrash().GetCount() > 0)
        WriteItems("distractors", "distractor", question.GetTrash());
}

void TTestXmlizer::WriteClassification(const TArrangeQuestion& question)
{
    Open("classifyOptions");
    Count("itemsUsed", question.GetItemsUsed(), "all");
    // When all items are used, the stored minimum per category is ignored and "all" is written.
    // Otherwise the minimum goes out as a number, even when it is 0.
    if (question.GetItemsUsed() == 0)
        Attribute("minItemsPerCategoryUsed", "all");
    else
        Integer("minItemsPerCategoryUsed", question.GetMinItemsPerCategoryUsed());
    Close();
    // The options element is already closed at this point, so a question without categories still
    // keeps its options.
    if (question.GetCategoryCount() == 0)
        return;
    Open("categories");
    for (int i = 0; i < question.GetCategoryCount(); ++i) {
        const TArrangeCategory& category = question.GetCategories(i);
        Open("category");
        Open("categoryTitle");
        WriteContent(category.Title().Content());
        Close();
        if (category.Data().GetCount() > 0)
            WriteItems("categoryItems", "categoryItem", category.Data());
        Close();
    }
    Close();
}

// The list element is opened even if no item follows, so callers check the count beforehand. The
// start index lets WriteMatching skip the right items it has already written as pairs.
void TTestXmlizer::WriteItems(std::string_view list, std::string_view item,
                              const TContentPackage& package, int first)
{
    Open(list);
    for (int i = first; i < package.GetCount(); ++i) {
        Open(item);
        WriteContent(package.GetItems(i).Content());
        Close();
    }
    Close();
}

// Objects are written in paper order, and an empty paper still yields an empty content element.
void TTestXmlizer::WriteContent(const TPaper& paper)
{
    Open("content");
    for (int i = 0; i < paper.GetObjectCount(); ++i) {
        const TPaperObject& object = paper.GetObjects(i);
        const int kind = FindKindByClass(ContentKinds(), object.ClassType());
        if (kind < 0)
            RaiseUnknownClass("content", object.ClassType());
        switch (static_cast<TContentKind>(kind)) {
        case TContentKind::Text:
            Open("text");
            Attribute("value", static_cast<const TTPO&>(object).Text());
            Close();
            break;
        case TContentKind::Break:
            Open("br");
            Close();
            break;
        case TContentKind::Picture:
            WritePicture(static_cast<const TGPO&>(object));
            break;
        }
    }
    Close();
}

// The picture's bytes go to the sink as entries while the surrounding XML elements are still open,
// so the sink must accept entries between element events. The extension is settled first, so an
// unknown image class raises before any entry is begun.
void TTestXmlizer::WritePicture(const TGPO& picture)
{
    const std::string graphicClass = picture.IsEmpty() ? "" : picture.GetGraphicClassName();
    const std::string_view extension = ImageExtension(graphicClass);
    if (extension.empty())
        throw Exception(Format("Unknown image class: \"%s\".", graphicClass.c_str()));

    const std::string entry = ImageEntryName(pictureCounter_, extension);
    sink_.BeginEntry(entry);
    std::string className;
    picture.GetGraphic(className, sink_.GetEntryStream());
    sink_.EndEntry();

    std::string dataEntry;
    if (!picture.GetSourceFormat().empty()) {
        // Taken over in its deflated form, as the picture keeps it.
        dataEntry = ImageEntryName(pictureCounter_, kClipboardDataExtension);
        // The size and CRC-32 are handed over up front because ZIP records them for the
        // uncompressed data, and nothing is inflated here that they could be computed from.
        sink_.BeginRawEntry(dataEntry, picture.GetSourceSize(), picture.GetSourceCrc32());
        picture.SaveCompressedSourceData(sink_.GetEntryStream());
        sink_.EndEntry();
    }

    Open("img");
    Attribute("src", entry);
    // The two clipboard attributes appear together or not at all.
    if (!dataEntry.empty()) {
        Attribute("clipboardFormat", picture.GetSourceFormat());
        Attribute("clipboardData", dataEntry);
    }
    Close();
    // The counter moves on only after both entry names are built, so a picture and its clipboard
    // data share a number and differ in extension.
    ++pictureCounter_;
}

void TTestXmlizer::WriteModifiers(const ToxModifierList& modifiers)
{
    if (modifiers.GetModifierCount() == 0)
        return;
    Open("modifiers");
    for (int i = 0; i < modifiers.GetModifierCount(); ++i)
        WriteModifier(modifiers.GetModifiers(i));
    Close();
}

void TTestXmlizer::WriteModifier(const ToxModifier& modifier)
{
    Open("modifier");
    const int kind = FindKindByClass(ModifierKinds(), modifier.ClassType());
    if (kind < 0)
        RaiseUnknownClass("modifier", modifier.ClassType());
    Attribute("type", ModifierKinds()[static_cast<size_t>(kind)].Word);
    switch (static_cast<TModifierKind>(kind)) {
    // These three kinds have no parameters, so the type attribute says everything.
    case TModifierKind::SuppressSingleChoiceHint:
    case TModifierKind::AddNegativeChoice:
    case TModifierKind::ShuffleChoices:
        break;
    case TModifierKind::SetNegativeChoiceContent:
        WriteContent(static_cast<const ToxmodSetNoCorrectAnswerContent&>(modifier).Content());
        break;
    case TModifierKind::SetEvaluationModel: {
        const auto& setModel = static_cast<const ToxmodSetEvaluationModel&>(modifier);
        const int model = FindKindByClass(EvaluationModels(), setModel.GetModel().ClassType());
        if (model < 0)
            RaiseUnknownClass("evaluation model", setModel.GetModel().ClassType());
        Attribute("newEvaluationModel", EvaluationModels()[static_cast<size_t>(model)].Word);
        const std::vector<std::string>& names = setModel.GetQuestionClassNames();
        // Leaves the switch without an applyTo element; the modifier element is still closed
        // below.
        if (names.empty())
            break;
        Open("applyTo");
        for (const std::string& name : names) {
            const auto kinds = QuestionKinds();
            // The modifier keeps question classes by name, while the file uses the format's own
            // words. Each name is looked up without regard to case, and one that matches no row
            // raises an exception.
            const auto row = std::find_if(kinds.begin(), kinds.end(), [&](const TKind& k) {
                return AnsiSameText(NiceClassName(k.Class()), name);
            });
            if (row == kinds.end())
                throw Exception(Format("Unknown question class: \"%s\".", name.c_str()));
            Open("questionType");
            Attribute("value", row->Word);
            Close();
        }
        Close();
        break;
    }
    case TModifierKind::SetWeight:
        Integer("newWeight", static_cast<const ToxmodSetWeight&>(modifier).GetNewWeight());
        break;
    case TModifierKind::Script:
        // Each script line gets its own element, because an XML reader turns an unescaped line
        // break in an attribute value into a space. Empty lines are kept as elements too.
        for (const std::string& line :
             static_cast<const ToxmodScript&>(modifier).GetScriptLines()) {
            Open("script");
            Attribute("line", line);
            Close();
        }
        break;
    }
    Close();
}

void TTestXmlizer::WriteProfile(const ToxTestProfile& profile)
{
    const ToxWorkConfiguration& config = profile.GetConfiguration();
    const ToxStudentResultPolicy& results = profile.GetResultPolicy();
    Open("profile");
    Attribute("title", profile.GetTitle());

    Open("questionSelection");
    Count("questionsPerSection", config.GetQuestionsPerSection(), "all");
    // The expression's text is written only while the filter is switched on, so the text of a
    // disabled filter is not saved.
    if (config.UseLabelExpression)
        Attribute("labelFilter", config.LabelExpression.GetText());
    Boolean("shuffleQuestions", config.ShuffleQuestions);
    Close();

    Open("sessionOptions");
    Count("durationMinutes", config.GetTimeLimitMinutes(), "unlimited");
    Boolean("editableAnswers", config.EditableAnswers);
    Boolean("browsableQuestions", config.ClientBrowsableQuestions);
    Boolean("weightCues", config.WeightsAvailable);
    Close();

    // Instant feedback is written only when answers cannot be edited. With editable answers both
    // flags are dropped, whatever their values.
    if (!config.EditableAnswers) {
        Open("instantFeedback");
        Boolean("answerCorrectness", config.InstantQuestionResults);
        Boolean("totalPercentCorrect", config.InstantOverallPercent);
        Close();
    }

    // A missing element stands for a switched-off group. With ResultsAvailable off, the question
    // and section flags nested below are not written either.
    if (results.ResultsAvailable) {
        Open("testResults");
        Boolean("percentCorrect", results.TotalPartRightAvailable);
        Boolean("points", results.TotalWeightRightAvailable);
        Boolean("mark", results.TotalMarkAvailable);
        if (results.QuestionResultsAvailable) {
            Open("questionResults");
            Boolean("percentCorrect", results.QuestionPartRightAvailable);
            Boolean("points", results.QuestionWeightAvailable);
            Boolean("correctAnswer", results.QuestionRightAnswerAvailable);
            Close();
        }
        if (results.SectionResultsAvailable) {
            Open("sectionResults");
            Boolean("percentCorrect", results.SectionPartRightAvailable);
            Boolean("points", results.SectionWeightRightAvailable);
            Boolean("questionCount", results.SectionQuestionCountAvailable);
            // The list of a section's questions shows nothing without the results per
            // question, and a file saying so would not read back.
            Boolean("questionList",
                    results.SectionQuestionsAvailable && results.QuestionResultsAvailable);
            Close();
        }
        Close();
    }

    const ToxMarkScale& scale = profile.GetMarkScale();
    // Titles and lower bounds are matched by index, and the bounds go out with four decimals, so
    // 0.85 becomes "0.8500". An empty scale leaves out the whole element.
    if (!scale.GetEmpty()) {
        Open("markScale");
        Open("marks");
        for (int i = 0; i < scale.GetItemCount(); ++i) {
            Open("mark");
            Attribute("title", scale.GetMarks(i));
            Fraction("lowerBound", scale.GetBounds(i));
            Close();
        }
        Close();
        Close();
    }
    WriteModifiers(profile.GetModifierList());
    Close();
}
