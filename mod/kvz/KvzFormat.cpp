/*
 * Holds the vocabulary of the format as constant tables, each row pairing a word of the file with
 * a model class, and searches them in both directions. The index a search returns is more than a
 * position: for questions, modifiers, patterns and content it is also the value of the matching
 * enumeration, and callers cast it. A smaller table does the same for picture extensions and
 * graphic classes, without exposing indexes.
 */
#include "mod/kvz/KvzFormat.h"

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/Evaluation.h"
#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TextPatterns.h"
#include "mod/paper/Paper.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

namespace kvz {

namespace {

constexpr TKind kQuestionKinds[] = {
    {"select", &TTestQuestion::StaticClass},      {"input", &TSimpleQuestion::StaticClass},
    {"match", &TBindQuestion::StaticClass},       {"order", &TSequenceQuestion::StaticClass},
    {"classify", &TArrangeQuestion::StaticClass},
};
// Compares the number of rows with the last enumerator, so a forgotten row does not compile. Two
// swapped rows would still pass, and words would then select the wrong branch in the reader.
static_assert(std::size(kQuestionKinds) == static_cast<size_t>(TQuestionKind::Classify) + 1);

constexpr TKind kModifierKinds[] = {
    {"suppressSingleChoiceHint", &ToxmodNoSingleChoiceHint::StaticClass},
    {"addNegativeChoice", &ToxmodNoCorrectAnswer::StaticClass},
    {"setNegativeChoiceContent", &ToxmodSetNoCorrectAnswerContent::StaticClass},
    {"shuffleChoices", &ToxmodShuffle::StaticClass},
    {"setEvaluationModel", &ToxmodSetEvaluationModel::StaticClass},
    {"setWeight", &ToxmodSetWeight::StaticClass},
    {"script", &ToxmodScript::StaticClass},
};
static_assert(std::size(kModifierKinds) == static_cast<size_t>(TModifierKind::Script) + 1);

constexpr TKind kPatternKinds[] = {
    {"text", &TBasicTextPattern::StaticClass},
    {"regexp", &TRegExpTextPattern::StaticClass},
};
static_assert(std::size(kPatternKinds) == static_cast<size_t>(TPatternKind::RegExp) + 1);

constexpr TKind kContentKinds[] = {
    {"text", &TTPO::StaticClass},
    {"br", &TLPO::StaticClass},
    {"img", &TGPO::StaticClass},
};
static_assert(std::size(kContentKinds) == static_cast<size_t>(TContentKind::Picture) + 1);

// No enumeration follows this table: the index serves just to fetch the row again, so the order of
// the rows carries no meaning.
constexpr TKind kEvaluationModels[] = {
    {"dichotomic", &TevmDichotomic::StaticClass},
    {"lax", &TevmLax::StaticClass},
};

struct TImageFormat {
    const char* Extension;
    const char* GraphicClass;
};
// One spelling per format: "PNG" is found because case is ignored, while "jpeg" is not.
constexpr TImageFormat kImageFormats[] = {{"png", kPngGraphicClass}, {"jpg", kJpegGraphicClass}};

}  // namespace

std::span<const TKind> QuestionKinds()
{
    return kQuestionKinds;
}

std::span<const TKind> ModifierKinds()
{
    return kModifierKinds;
}

std::span<const TKind> PatternKinds()
{
    return kPatternKinds;
}

std::span<const TKind> ContentKinds()
{
    return kContentKinds;
}

std::span<const TKind> EvaluationModels()
{
    return kEvaluationModels;
}

int FindKindByClass(std::span<const TKind> kinds, const TMetaClass& cls)
{
    // SameClass is asked for each row instead of an inheritance test, so a class derived from a
    // listed one gives -1 and is not taken for its parent.
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].Class().SameClass(cls))
            return static_cast<int>(i);
    return -1;
}

int FindKindByWord(std::span<const TKind> kinds, std::string_view word)
{
    for (size_t i = 0; i < kinds.size(); ++i)
        if (AnsiSameText(kinds[i].Word, word))
            return static_cast<int>(i);
    return -1;
}

std::string_view ImageExtension(std::string_view graphicClassName)
{
    for (const TImageFormat& format : kImageFormats)
        if (AnsiSameText(format.GraphicClass, graphicClassName))
            return format.Extension;
    return {};
}

const char* GraphicClassOfExtension(std::string_view extension)
{
    for (const TImageFormat& format : kImageFormats)
        if (AnsiSameText(format.Extension, extension))
            return format.GraphicClass;
    return nullptr;
}

std::string ImageEntryName(int64_t number, std::string_view extension)
{
    // The view need not end in a null character, so its length is passed along with the pointer.
    // Number 3 with "png" gives "images/3.png".
    return Format("%s/%lld.%.*s", kImagesFolder, static_cast<long long>(number),
                  static_cast<int>(extension.size()), extension.data());
}

}  // namespace kvz
