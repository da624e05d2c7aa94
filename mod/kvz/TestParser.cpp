/*
 * Walks the element tree of a test from the top and builds the model from it: sections with their
 * questions, then profiles, then the question numbering. Words for kinds are looked up in the
 * shared tables; the row gives the class to create and its index picks the branch that fills the
 * object. New questions, items and modifiers join their owner first and are filled afterwards, and
 * a bad value raises where it is met. Pictures come through the resolver, which charges opened
 * entries to one byte budget. Question IDs are gathered on the way and checked together at the
 * end.
 */
#include "mod/kvz/TestParser.h"

#include <algorithm>

#include "lib/zlib/ZlibStreams.h"
#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/XmlTree.h"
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
#include "tech/core/NumUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/zip/ZipFormat.h"
#include "tech/zip/ZipReader.h"

using namespace kvz;

namespace {

// Makes an owned, null-terminated copy. The messages need one for "%s", because a view may point
// into the middle of longer text.
std::string Text(std::string_view s)
{
    return std::string(s);
}

[[noreturn]] void RaiseInvalidValue(std::string_view value, std::string_view attribute)
{
    throw Exception(Format("\"%s\" is not a valid value for the attribute \"%s\".",
                           Text(value).c_str(), Text(attribute).c_str()));
}

[[noreturn]] void RaiseUnknown(const char* what, std::string_view word)
{
    throw Exception(Format("Unknown %s: \"%s\".", what, Text(word).c_str()));
}

int32_t ParseInteger(std::string_view s)
{
    int32_t value = 0;
    if (!TryStrToInt(s, value))
        throw Exception(Format("'%s' is not a valid integer value", Text(s).c_str()));
    return value;
}

int64_t ParseInt64(std::string_view s)
{
    int64_t value = 0;
    if (!TryStrToInt64(s, value))
        throw Exception(Format("'%s' is not a valid integer value", Text(s).c_str()));
    return value;
}

bool ReadBoolean(const TXmlElement& element, std::string_view name)
{
    // Just the two words are accepted, in any case; "1", "yes" or an empty value raises.
    const std::string_view value = element.GetAttribute(name);
    if (AnsiSameText(value, "true"))
        return true;
    if (AnsiSameText(value, "false"))
        return false;
    throw Exception(Format("\"%s\" is not a valid boolean value.", Text(value).c_str()));
}

// The word (any case) gives 0; otherwise a number other than 0.
int32_t ReadCount(const TXmlElement& element, std::string_view name, std::string_view word)
{
    const std::string_view value = element.GetAttribute(name);
    if (AnsiSameText(value, word))
        return 0;
    const int32_t count = ParseInteger(value);
    // In the model 0 has the meaning of the word, so a literal 0 is refused: with the word "all",
    // "All" gives 0, "5" gives 5 and "0" raises. The sign is not checked here, which is why
    // ParseMatching looks for -1 itself.
    if (count == 0)
        RaiseInvalidValue(value, name);
    return count;
}

float ReadFraction(const TXmlElement& element, std::string_view name)
{
    const std::string_view value = element.GetAttribute(name);
    double result = 0;
    if (!TryStrToFloat(value, result))
        throw Exception(Format("'%s' is not a valid floating point value", Text(value).c_str()));
    // Parsed as double and narrowed to float; the range is left unchecked at this point, so "2.5"
    // comes back as 2.5.
    return static_cast<float>(result);
}

// Creates the object a table row describes: the row's function yields the metaclass, the metaclass
// makes the instance, and the cast hands it over as the base type the caller works with.
template <class T>
std::unique_ptr<T> CreateOf(const TKind& kind)
{
    return CastObject<T>(kind.Class().CreateInstance());
}

}  // namespace

// ---- resolver

TZipResourceResolver::TZipResourceResolver(TZipReader& zip, int64_t budget)
    : zip_(zip), budget_(budget)
{}

void TZipResourceResolver::Reserve(const std::string& name, int64_t maxSize)
{
    const zip::TCentralRecord& r = zip_.GetEntryRecord(zip_.GetEntryIndex(name));
    // A raw opening delivers the compressed bytes and a normal one the inflated bytes, so the
    // larger size covers both ways.
    const int64_t size = std::max<int64_t>(r.UncompressedSize, r.CompressedSize);
    if (size > maxSize || size > budget_)
        throw Exception(zip::kDamagedArchive);
    // Charged per opening, not per entry, so naming one picture many times uses the budget up.
    // From 256 MB, eight openings of a 32 MB entry leave exactly 0 and a ninth raises.
    budget_ -= size;
}

void TZipResourceResolver::OpenEntry(const std::string& name, int64_t maxSize)
{
    // Charging comes first, so an entry beyond the limits is refused before the archive starts on
    // it.
    Reserve(name, maxSize);
    zip_.OpenEntry(name);
}

bool TZipResourceResolver::OpenRawEntry(const std::string& name, int64_t maxSize,
                                        int64_t& uncompressedSize, uint32_t& crc32)
{
    // Remembered because a false result sends the caller on to OpenEntry, which charges the same
    // entry. Without the refund a 20 MB entry would cost 40 MB.
    const int64_t before = budget_;
    Reserve(name, maxSize);
    if (zip_.OpenRawEntry(name, uncompressedSize, crc32))
        return true;
    budget_ = before;  // the caller opens the stored entry again
    return false;
}

TStream& TZipResourceResolver::GetEntryStream()
{
    return zip_.GetEntryStream();
}

void TZipResourceResolver::CloseEntry()
{
    zip_.CloseEntry();
}

// ---- parser

TTestParser::TTestParser(TResourceResolver& resolver) : resolver_(resolver) {}

void TTestParser::ParseDocument(const TXmlElement& root, ToxTestDocument& document)
{
    // The root name and version are checked before the document is touched, so a file of another
    // version fails with the message about its version and not with one about some unknown
    // element.
    root.CheckName("oxelTest");
    const std::string_view version = root.GetAttribute("version");
    if (!AnsiSameText(version, kFormatVersion))
        throw Exception(Format("Неизвестная версия файла: \"%s\".", Text(version).c_str()));

    ToxTest& test = document.Test();
    // Questions keep the codes of the file.
    TTagAllocationSuspender keepCodes(test);
    // The suspender is a local of the whole method, so it is still in force while ParseTestInfo
    // sets the last used code.
    ParseSection(root.GetChild("section"), test.GetSection());
    if (const TXmlElement* profiles = root.FindChild("profiles")) {
        for (int i = 0; i < profiles->GetChildCount(); ++i) {
            // A new object for each element: ParseProfile leaves the flags of absent optional
            // elements alone, and a reused profile would carry them over from the one before.
            ToxTestProfile profile;
            ParseProfile(profiles->GetChildren(i), profile);
            document.Profiles().AddProfile(profile);
        }
    }
    // Must follow ParseSection, which fills questionIds_. Run earlier, it would see no IDs, find
    // no duplicates and accept any positive nextQuestionId.
    ParseTestInfo(root, document);
}

void TTestParser::ParseTestInfo(const TXmlElement& root, ToxTestDocument& document)
{
    // Sorting brings equal IDs together and puts the largest last, so one pass finds duplicates:
    // 7, 3, 7 becomes 3, 7, 7 and the twin is 7.
    std::sort(questionIds_.begin(), questionIds_.end());
    const auto twin = std::adjacent_find(questionIds_.begin(), questionIds_.end());
    if (twin != questionIds_.end())
        throw Exception(Format("Duplicate question ID: %lld.", static_cast<long long>(*twin)));
    // ParseQuestion refuses IDs below 1, so 0 can only mean that the test has no questions.
    const int64_t maxId = questionIds_.empty() ? 0 : questionIds_.back();

    const TXmlElement* info = root.FindChild("testInfo");
    std::string_view value;
    // Both the element and its attribute are optional; without them numbering goes on from the
    // largest ID in use.
    if (!info || !info->FindAttribute("nextQuestionId", value)) {
        document.Test().SetLastUsedQuestionTag(maxId);
        return;
    }
    const int64_t next = ParseInt64(value);
    // A next ID that is not above the largest one could be given to a second question later. With
    // IDs up to 12, "12" raises and "13" is the lowest value accepted; in a test without questions
    // it is "1".
    if (next <= maxId) {
        const std::string why =
            maxId > 0
                ? Format(" (must be greater than the maximum used question ID, which is %lld)",
                         static_cast<long long>(maxId))
                : std::string();
        throw Exception(Format("Invalid attribute value: %s = %lld%s.", "nextQuestionId",
                               static_cast<long long>(next), why.c_str()));
    }
    // The file names the next free ID, the model the last used one: "20" is kept as 19. The check
    // above makes next at least 1, so the result is not negative.
    document.Test().SetLastUsedQuestionTag(next - 1);
}

void TTestParser::ParseSection(const TXmlElement& element, ToxSection& section)
{
    // The method calls itself for nested sections, so the file decides how deep the recursion
    // goes.
    CheckStackDepth();
    element.CheckName("section");
    section.SetName(Text(element.GetAttribute("title")));
    if (const TXmlElement* questions = element.FindChild("questions"))
        for (int i = 0; i < questions->GetChildCount(); ++i)
            ParseQuestion(questions->GetChildren(i), section);
    if (const TXmlElement* sections = element.FindChild("sections")) {
        for (int i = 0; i < sections->GetChildCount(); ++i) {
            // The child joins its parent while still empty and is filled through the reference. If
            // parsing it raises, it already has an owner.
            ToxSection& child = section.AddSection(std::make_unique<ToxSection>());
            ParseSection(sections->GetChildren(i), child);
        }
    }
    // The element may be absent; ParseModifiers takes the null pointer and leaves the list as it
    // is.
    ParseModifiers(element.FindChild("modifiers"), section.GetModifiers());
}

void TTestParser::ParseQuestion(const TXmlElement& element, ToxSection& section)
{
    element.CheckName("question");
    const std::string_view type = element.GetAttribute("type");
    // The index is used twice: here to fetch the class to create, and in the switch below as a
    // TQuestionKind.
    const int kind = FindKindByWord(QuestionKinds(), type);
    if (kind < 0)
        RaiseUnknown("question type", type);
    TQuestion& question =
        section.AddQuestion(CreateOf<TQuestion>(QuestionKinds()[static_cast<size_t>(kind)]));

    const int64_t id = ParseInt64(element.GetAttribute("id"));
    // Zero is kept free as the "no questions" value of ParseTestInfo, so IDs start at 1.
    if (id <= 0)
        throw Exception(Format("Invalid question ID: %lld.", static_cast<long long>(id)));
    // Duplicates are not looked for here, since the other questions may still be to come;
    // ParseTestInfo does it over the whole test. The list is not cleared anywhere in the parser,
    // so one parser object serves one document.
    questionIds_.push_back(id);
    question.SetTag(id);
    question.SetPoints(TQuestion::StrToPoints(element.GetAttribute("weight")));
    // The file stores the opposite of the model's flag: "true" in the file clears Disabled.
    question.SetDisabled(!ReadBoolean(element, "enabled"));
    // This cast and those in the switch are unchecked. They hold because the object was created
    // from the row that kind points to, so a new question kind needs its row, its enumerator and
    // its case to agree.
    ParseContent(element.GetChild("content"), static_cast<TPaperQuestion&>(question).GetQuestion());

    switch (static_cast<TQuestionKind>(kind)) {
    case TQuestionKind::Select:
        ParseChoices(element, static_cast<TTestQuestion&>(question));
        break;
    case TQuestionKind::Input:
        ParsePatterns(element, static_cast<TSimpleQuestion&>(question));
        break;
    case TQuestionKind::Match:
        ParseMatching(element, static_cast<TBindQuestion&>(question));
        break;
    case TQuestionKind::Order:
        ParseOrdering(element, static_cast<TSequenceQuestion&>(question));
        break;
    case TQuestionKind::Classify:
        ParseClassification(element, static_cast<TArrangeQuestion&>(question));
        break;
    }

    if (const TXmlElement* labels = element.FindChild("labels")) {
        for (int i = 0; i < labels->GetChildCount(); ++i) {
            const TXmlElement& label = labels->GetChildren(i);
            label.CheckName("label");
            question.AddLabel(Text(label.GetAttribute("value")));
        }
    }
    ParseModifiers(element.FindChild("modifiers"), question.GetModifiers());
}

void TTestParser::ParseChoices(const TXmlElement& question, TTestQuestion& target)
{
    const TXmlElement* choices = question.FindChild("choices");
    // A question without the element is accepted and simply gets no answers.
    if (!choices)
        return;
    for (int i = 0; i < choices->GetChildCount(); ++i) {
        const TXmlElement& choice = choices->GetChildren(i);
        choice.CheckName("choice");
        TTestAnswer& answer = target.AddAnswer();
        // The correct answers are recorded by index in the question's state, not in the answer
        // itself. The answer has just been appended, so its index is the count less one: 2 for the
        // third choice.
        if (ReadBoolean(choice, "correct"))
            target.GetTestState().AddAnswer(target.GetAnswerCount() - 1);
        // Both attributes are read into one mask that is set in a single call; a choice that is
        // fixed and negative gets tafFixed and tafNegative together.
        uint16_t flags = 0;
        if (ReadBoolean(choice, "fixed"))
            flags |= tafFixed;
        if (ReadBoolean(choice, "negative"))
            flags |= tafNegative;
        answer.SetFlags(flags);
        ParseContent(choice.GetChild("content"), answer.GetPaper());
    }
}

void TTestParser::ParsePatterns(const TXmlElement& question, TSimpleQuestion& target)
{
    const TXmlElement* patterns = question.FindChild("patterns");
    if (!patterns)
        return;
    for (int i = 0; i < patterns->GetChildCount(); ++i) {
        const TXmlElement& element = patterns->GetChildren(i);
        element.CheckName("pattern");
        const std::string_view type = element.GetAttribute("type");
        const int kind = FindKindByWord(PatternKinds(), type);
        if (kind < 0)
            RaiseUnknown("pattern type", type);
        // The pattern goes into the list of right answers at once, in file order, and the branches
        // below fill it through the reference.
        TTextPattern& pattern = target.GetRightAnswer().Add(
            CreateOf<TTextPattern>(PatternKinds()[static_cast<size_t>(kind)]));
        const std::string value = Text(element.GetAttribute("value"));
        // Both kinds share the value, quality and case attributes, but "spaces" has a different
        // vocabulary in each, so it is read separately.
        if (static_cast<TPatternKind>(kind) == TPatternKind::Text) {
            auto& text = static_cast<TBasicTextPattern&>(pattern);
            text.SetCriterionText(value);
            text.SetQuality(ReadFraction(element, "quality"));
            text.SetIsCaseSensitive(ReadBoolean(element, "caseSensitive"));
            // One flag, hence two words. "exact", which a regular expression may use, raises here.
            const std::string_view spaces = element.GetAttribute("spaces");
            if (AnsiSameText(spaces, "normalize"))
                text.SetAreSpacesConsidered(true);
            else if (AnsiSameText(spaces, "ignore"))
                text.SetAreSpacesConsidered(false);
            else
                RaiseInvalidValue(spaces, "spaces");
            text.SetIsNumberAware(ReadBoolean(element, "numericAware"));
            // The precision has a meaning only for patterns that compare numbers. For others the
            // attribute is not even read, so it may be missing, and "0" is stored.
            // SetIsNumberAware must therefore come first.
            text.SetPrecision(text.GetIsNumberAware()
                                  ? TFixedPointDecimal::Normalize(element.GetAttribute("precision"))
                                  : std::string("0"));
            text.SetAreWildcardsSupported(ReadBoolean(element, "wildcard"));
        } else {
            auto& regExp = static_cast<TRegExpTextPattern&>(pattern);
            regExp.SetRegExp(value);
            regExp.SetQuality(ReadFraction(element, "quality"));
            regExp.SetIsCaseSensitive(ReadBoolean(element, "caseSensitive"));
            // Three words are spread over two flags, preprocessing and normalising: "exact" is off
            // and on, "normalize" on and on, "ignore" on and off. No word gives off and off.
            const std::string_view spaces = element.GetAttribute("spaces");
            if (AnsiSameText(spaces, "exact")) {
                regExp.SetPreprocessSpaces(false);
                regExp.SetNormalizeSentence(true);
            } else if (AnsiSameText(spaces, "normalize")) {
                regExp.SetPreprocessSpaces(true);
                regExp.SetNormalizeSentence(true);
            } else if (AnsiSameText(spaces, "ignore")) {
                regExp.SetPreprocessSpaces(true);
                regExp.SetNormalizeSentence(false);
            } else {
                RaiseInvalidValue(spaces, "spaces");
            }
        }
    }
}

void TTestParser::ParseMatching(const TXmlElement& question, TBindQuestion& target)
{
    const TXmlElement& options = question.GetChild("matchOptions");
    target.SetLeftItemsUsed(ReadCount(options, "baseItemsUsed", "all"));
    // Four cases for the extra items, because the model uses 0 for all of them and -1 for none:
    // "0" is stored as -1, "all" as 0 and "3" as 3.
    const std::string_view extra = options.GetAttribute("distractorsUsed");
    if (extra == "0") {
        target.SetRightExtraItemsUsed(-1);
    } else {
        const int32_t count = ReadCount(options, "distractorsUsed", "all");
        // "-1" in the file would pass ReadCount and be taken for "none", which has its own
        // spelling, "0".
        if (count == -1)
            RaiseInvalidValue(extra, "distractorsUsed");
        target.SetRightExtraItemsUsed(count);
    }
    if (const TXmlElement* pairs = question.FindChild("pairs")) {
        for (int i = 0; i < pairs->GetChildCount(); ++i) {
            const TXmlElement& pair = pairs->GetChildren(i);
            pair.CheckName("pair");
            // One item goes to each side per pair, so equal positions in the two lists belong
            // together. Adding to one side alone inside this loop would shift the later pairs.
            TContentItem& left = target.GetLeft().Add(std::make_unique<TContentItem>());
            ParseContent(pair.GetChild("baseItem").GetChild("content"), left.Content());
            TContentItem& right = target.GetRight().Add(std::make_unique<TContentItem>());
            ParseContent(pair.GetChild("matchingItem").GetChild("content"), right.Content());
        }
    }
    // Distractors are appended to the right side after the pairs, so they are the items beyond the
    // length of the left. Three pairs and two distractors give 3 items on the left and 5 on the
    // right, with positions 3 and 4 unmatched. Reading them earlier would break the pairing.
    ParseItems(question.FindChild("distractors"), "distractor", target.GetRight());
}

void TTestParser::ParseOrdering(const TXmlElement& question, TSequenceQuestion& target)
{
    const TXmlElement& options = question.GetChild("orderOptions");
    target.SetSequenceItemsUsed(ReadCount(options, "sequenceItemsUsed", "all"));
    target.SetTrashItemsUsed(ReadCount(options, "distractorsUsed", "all"));
    // The order of the elements is the order of the sequence. Unlike in matching, the distractors
    // have a package of their own, so the two lists can be read in either order.
    ParseItems(question.FindChild("sequence"), "sequenceItem", target.GetSequence());
    ParseItems(question.FindChild("distractors"), "distractor", target.GetTrash());
}

void TTestParser::ParseClassification(const TXmlElement& question, TArrangeQuestion& target)
{
    const TXmlElement& options = question.GetChild("classifyOptions");
    target.SetItemsUsed(ReadCount(options, "itemsUsed", "all"));
    const std::string_view minimum = options.GetAttribute("minItemsPerCategoryUsed");
    // The minimum depends on the item count, which must be set before. With itemsUsed "6" it has
    // to be a number such as "2"; with "all" it has to be "all" too, stored as 0. Mixed forms such
    // as "all" with "2" raise.
    if (target.GetItemsUsed() != 0)
        target.SetMinItemsPerCategoryUsed(ParseInteger(minimum));
    else if (AnsiSameText(minimum, "all"))
        target.SetMinItemsPerCategoryUsed(0);
    else
        RaiseInvalidValue(minimum, "minItemsPerCategoryUsed");
    const TXmlElement* categories = question.FindChild("categories");
    if (!categories)
        return;
    for (int i = 0; i < categories->GetChildCount(); ++i) {
        const TXmlElement& element = categories->GetChildren(i);
        element.CheckName("category");
        // Each category holds its title and its own items, so an item's category follows from the
        // package it is in and needs no index.
        TArrangeCategory& category = target.AddCategory(std::make_unique<TArrangeCategory>());
        ParseContent(element.GetChild("categoryTitle").GetChild("content"),
                     category.Title().Content());
        ParseItems(element.FindChild("categoryItems"), "categoryItem", category.Data());
    }
}

// Reads a flat list whose elements each wrap one content element. The caller gives the expected
// element name, so sequences, distractors and category items share this loop; a null list means
// that the optional element is absent and adds nothing.
void TTestParser::ParseItems(const TXmlElement* list, std::string_view item,
                             TContentPackage& package)
{
    if (!list)
        return;
    for (int i = 0; i < list->GetChildCount(); ++i) {
        const TXmlElement& element = list->GetChildren(i);
        element.CheckName(item);
        TContentItem& target = package.Add(std::make_unique<TContentItem>());
        ParseContent(element.GetChild("content"), target.Content());
    }
}

void TTestParser::ParseContent(const TXmlElement& element, TPaper& paper)
{
    element.CheckName("content");
    // Lives to the end of the method, so clearing and refilling fall within one update, which also
    // ends if a child raises.
    TPaperUpdate update(paper);
    // The elements replace what the paper held, so an empty content element gives an empty paper.
    paper.Clear();
    for (int i = 0; i < element.GetChildCount(); ++i) {
        const TXmlElement& child = element.GetChildren(i);
        // Here the element's own name is the word looked up, where questions, patterns and
        // modifiers carry it in a "type" attribute.
        const int kind = FindKindByWord(ContentKinds(), child.GetName());
        if (kind < 0)
            RaiseUnknown("content type", child.GetName());
        TPaperObject& object =
            paper.AddObject(CreateOf<TPaperObject>(ContentKinds()[static_cast<size_t>(kind)]));
        switch (static_cast<TContentKind>(kind)) {
        case TContentKind::Text:
            static_cast<TTPO&>(object).SetText(Text(child.GetAttribute("value")));
            break;
        // A break has no data; the object added above is all there is to it.
        case TContentKind::Break:
            break;
        case TContentKind::Picture:
            ParsePicture(child, static_cast<TGPO&>(object));
            break;
        }
    }
}

void TTestParser::ParsePicture(const TXmlElement& element, TGPO& picture)
{
    const std::string source = Text(element.GetAttribute("src"));
    const size_t dot = source.rfind('.');
    // The text after the last dot chooses the graphic class: "images/3.png" gives "png". A source
    // without a dot gives an empty extension, which no row matches, so it raises before an entry
    // is opened.
    const std::string extension = dot == std::string::npos ? "" : source.substr(dot + 1);
    const char* graphicClass = GraphicClassOfExtension(extension);
    if (!graphicClass)
        RaiseUnknown("image format", extension);
    resolver_.OpenEntry(source, kMaxPictureSize);
    picture.SetGraphic(graphicClass, resolver_.GetEntryStream());
    // Closed before the clipboard data is looked at, as that opens another entry of the same
    // archive.
    resolver_.CloseEntry();

    std::string_view format;
    // The clipboard copy is optional, but once its format is named, clipboardData is read as well.
    if (!element.FindAttribute("clipboardFormat", format))
        return;
    picture.SetSourceFormat(Text(format));
    const std::string data = Text(element.GetAttribute("clipboardData"));
    int64_t size = 0;
    uint32_t crc32 = 0;
    // The raw way hands the packed bytes to the picture as they are, with the size and checksum it
    // needs to unpack them later. When the entry cannot be taken that way, the result is false and
    // the other branch reads it plainly.
    if (resolver_.OpenRawEntry(data, kMaxClipboardDataSize, size, crc32)) {
        picture.SetCompressedSourceData(resolver_.GetEntryStream(), static_cast<int32_t>(size),
                                        crc32);
        resolver_.CloseEntry();
        // Taken over without inflating, so nothing has checked the bytes yet: a damaged copy
        // would only show when the picture is copied to the clipboard.
        try {
            // Called just for the exception it may raise; the result is dropped.
            picture.GetSourceData();
        } catch (const EZlibError&) {
            // Replaces the zlib message by one that names the entry. Exceptions of other types
            // pass through unchanged.
            throw Exception(Format("Файл \"%s\" поврежден (ошибка CRC).", data.c_str()));
        }
    } else {
        resolver_.OpenEntry(data, kMaxClipboardDataSize);
        // Reads everything before CloseEntry, because the stream belongs to the open entry.
        const std::string bytes = ReadStreamTailBuffered(resolver_.GetEntryStream());
        resolver_.CloseEntry();
        picture.SetSourceData(bytes);
    }
}

// Serves sections, questions and profiles alike. Modifiers are added in file order, and a null
// element leaves the list untouched.
void TTestParser::ParseModifiers(const TXmlElement* element, ToxModifierList& modifiers)
{
    if (!element)
        return;
    for (int i = 0; i < element->GetChildCount(); ++i) {
        const TXmlElement& child = element->GetChildren(i);
        child.CheckName("modifier");
        const std::string_view type = child.GetAttribute("type");
        const int kind = FindKindByWord(ModifierKinds(), type);
        if (kind < 0)
            RaiseUnknown("modifier type", type);
        ToxModifier& modifier =
            modifiers.Add(CreateOf<ToxModifier>(ModifierKinds()[static_cast<size_t>(kind)]));
        // The index goes along so that ParseModifier can choose its branch, and cast to the class,
        // without a second look-up.
        ParseModifier(child, modifier, kind);
    }
}

void TTestParser::ParseModifier(const TXmlElement& element, ToxModifier& modifier, int kind)
{
    switch (static_cast<TModifierKind>(kind)) {
    // These three have no parameters: being in the list is their whole effect on the result of the
    // parse.
    case TModifierKind::SuppressSingleChoiceHint:
    case TModifierKind::AddNegativeChoice:
    case TModifierKind::ShuffleChoices:
        break;
    case TModifierKind::SetNegativeChoiceContent: {
        // Built in a local paper by the same ParseContent as questions and answers, then given to
        // the modifier in one call.
        TPaper content;
        ParseContent(element.GetChild("content"), content);
        static_cast<ToxmodSetNoCorrectAnswerContent&>(modifier).SetContent(content);
        break;
    }
    case TModifierKind::SetEvaluationModel: {
        auto& setModel = static_cast<ToxmodSetEvaluationModel&>(modifier);
        const std::string_view word = element.GetAttribute("newEvaluationModel");
        const int model = FindKindByWord(EvaluationModels(), word);
        if (model < 0)
            RaiseUnknown("evaluation model type", word);
        setModel.SetModel(
            CreateOf<TEvaluationModel>(EvaluationModels()[static_cast<size_t>(model)]));
        const TXmlElement* applyTo = element.FindChild("applyTo");
        // Without the element the modifier keeps the class list it was created with. An empty
        // element is different: it goes on and sets an empty list.
        if (!applyTo)
            break;
        std::vector<std::string> names;
        for (int i = 0; i < applyTo->GetChildCount(); ++i) {
            const TXmlElement& child = applyTo->GetChildren(i);
            child.CheckName("questionType");
            const std::string_view type = child.GetAttribute("value");
            const int question = FindKindByWord(QuestionKinds(), type);
            if (question < 0)
                RaiseUnknown("question type", type);
            // The file speaks of question types, the modifier of class names, so "select" is
            // translated through the question table into the name of TTestQuestion's class. An
            // unknown type raises and is not skipped.
            names.push_back(NiceClassName(QuestionKinds()[static_cast<size_t>(question)].Class()));
        }
        setModel.SetQuestionClassNames(names);
        break;
    }
    case TModifierKind::SetWeight:
        static_cast<ToxmodSetWeight&>(modifier).SetNewWeight(
            TQuestion::StrToPoints(element.GetAttribute("newWeight")));
        break;
    case TModifierKind::Script: {
        // The script is stored one line per element; the lines are collected in order and set
        // together.
        std::vector<std::string> lines;
        for (int i = 0; i < element.GetChildCount(); ++i) {
            const TXmlElement& line = element.GetChildren(i);
            line.CheckName("script");
            lines.push_back(Text(line.GetAttribute("line")));
        }
        static_cast<ToxmodScript&>(modifier).SetScript(lines);
        break;
    }
    }
}

void TTestParser::ParseProfile(const TXmlElement& element, ToxTestProfile& profile)
{
    element.CheckName("profile");
    profile.SetTitle(Text(element.GetAttribute("title")));
    ToxWorkConfiguration& config = profile.GetConfiguration();

    const TXmlElement& selection = element.GetChild("questionSelection");
    // "all" is kept as 0, like the other counts; "5" is kept as 5.
    config.SetQuestionsPerSection(ReadCount(selection, "questionsPerSection", "all"));
    std::string_view filter;
    // The presence of the attribute switches the filter on, not its text: labelFilter="" gives an
    // active filter with an empty expression. The call also fills filter, so it has to come before
    // SetText.
    config.UseLabelExpression = selection.FindAttribute("labelFilter", filter);
    config.LabelExpression.SetText(Text(filter));
    config.ShuffleQuestions = ReadBoolean(selection, "shuffleQuestions");

    const TXmlElement& session = element.GetChild("sessionOptions");
    // No limit is stored as 0, so "unlimited" gives 0, "45" gives 45 and a literal "0" raises.
    config.SetTimeLimitMinutes(ReadCount(session, "durationMinutes", "unlimited"));
    config.EditableAnswers = ReadBoolean(session, "editableAnswers");
    config.ClientBrowsableQuestions = ReadBoolean(session, "browsableQuestions");
    config.WeightsAvailable = ReadBoolean(session, "weightCues");

    // Editable answers and instant feedback exclude each other: with the first, the feedback
    // element is refused and both flags are cleared; without it, the element is read and both
    // attributes count.
    if (config.EditableAnswers) {
        if (element.FindChild("instantFeedback"))
            throw Exception(
                Format("Element \"%s\" is not allowed in the given context.", "instantFeedback"));
        config.InstantQuestionResults = false;
        config.InstantOverallPercent = false;
    } else {
        const TXmlElement& feedback = element.GetChild("instantFeedback");
        config.InstantQuestionResults = ReadBoolean(feedback, "answerCorrectness");
        config.InstantOverallPercent = ReadBoolean(feedback, "totalPercentCorrect");
    }

    ToxStudentResultPolicy& results = profile.GetResultPolicy();
    // For results the elements themselves are the main switches: finding one turns its group on,
    // and its attributes set the details. When testResults is absent, the nested groups are not
    // read either.
    if (const TXmlElement* test = element.FindChild("testResults")) {
        results.ResultsAvailable = true;
        results.TotalPartRightAvailable = ReadBoolean(*test, "percentCorrect");
        results.TotalWeightRightAvailable = ReadBoolean(*test, "points");
        results.TotalMarkAvailable = ReadBoolean(*test, "mark");
        if (const TXmlElement* questions = test->FindChild("questionResults")) {
            results.QuestionResultsAvailable = true;
            results.QuestionPartRightAvailable = ReadBoolean(*questions, "percentCorrect");
            results.QuestionWeightAvailable = ReadBoolean(*questions, "points");
            results.QuestionRightAnswerAvailable = ReadBoolean(*questions, "correctAnswer");
        }
        if (const TXmlElement* sections = test->FindChild("sectionResults")) {
            results.SectionResultsAvailable = true;
            results.SectionPartRightAvailable = ReadBoolean(*sections, "percentCorrect");
            results.SectionWeightRightAvailable = ReadBoolean(*sections, "points");
            results.SectionQuestionCountAvailable = ReadBoolean(*sections, "questionCount");
            results.SectionQuestionsAvailable = ReadBoolean(*sections, "questionList");
            // A list of questions inside the section results needs the question results.
            // QuestionResultsAvailable must already be known here, so the questionResults block
            // has to stay above this one.
            if (results.SectionQuestionsAvailable && !results.QuestionResultsAvailable)
                throw Exception(Format(
                    "Attribute \"%s\" of element \"%s\" has invalid value in the given context.",
                    "questionList", "sectionResults"));
        }
    }

    if (const TXmlElement* scale = element.FindChild("markScale")) {
        // The scale is optional, but inside it the marks element is asked for directly. A profile
        // without markScale keeps the scale it was created with.
        const TXmlElement& marks = scale->GetChild("marks");
        std::vector<TMarkScaleItem> items;
        for (int i = 0; i < marks.GetChildCount(); ++i) {
            const TXmlElement& mark = marks.GetChildren(i);
            mark.CheckName("mark");
            TMarkScaleItem item;
            // Bounds are taken in file order, with no sorting or comparison here; the full list is
            // handed over in one call after the loop.
            item.Bound = ReadFraction(mark, "lowerBound");
            item.Mark = Text(mark.GetAttribute("title"));
            items.push_back(std::move(item));
        }
        profile.GetMarkScale().SetItems(items);
    }
    ParseModifiers(element.FindChild("modifiers"), profile.GetModifierList());
}
