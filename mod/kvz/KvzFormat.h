#pragma once
// The kvz test file: a zip archive holding the test as "test.xml", the pictures of its content
// under "images/", and a stylesheet that shows the XML as a web page. What the writer and the
// reader share: entry names, the words that stand for model classes, and the limits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class TMetaClass;

namespace kvz {

inline constexpr char kStylesheetEntry[] = "styles/kvzhtml.xsl";
inline constexpr char kStylesheetResource[] = "KVZ_EXPORT_KVZHTML_XSL";
inline constexpr char kTestXmlEntry[] = "test.xml";
inline constexpr char kImagesFolder[] = "images";
inline constexpr char kClipboardDataExtension[] = "dat";
inline constexpr char kFormatVersion[] = "2";
inline constexpr char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

// Export flags (one byte). A file for exchange passes none; the HTML export and printing
// pass both.
inline constexpr uint8_t kReplaceControlCharacters = 1;  // "?" for what XML cannot carry
inline constexpr uint8_t kProtectSpaces = 2;  // U+00A0 for the spaces a browser would fold

// Limits of reading. Sizes are the ones the archive declares, checked before anything is
// inflated; a file beyond them is refused as damaged.
inline constexpr int64_t kMaxTestXmlSize = 32 << 20;
inline constexpr int64_t kMaxPictureSize = 32 << 20;
inline constexpr int64_t kMaxClipboardDataSize = 32 << 20;
// Every entry of the directory together, and every byte the reader takes out of the archive
// (a picture named by many elements counts each time).
inline constexpr int64_t kMaxContentSize = 256 << 20;
// libxml2 refuses documents nested deeper than 256 elements (without its "huge" option), so
// the writer refuses them too: a saved test must always read back.
inline constexpr int kMaxElementDepth = 256;
// The tree of test.xml stays a small multiple of the text: about 30 elements and 50
// attributes per question leave room for 30,000 questions.
inline constexpr int64_t kMaxElementCount = 1'000'000;
inline constexpr int64_t kMaxAttributeCount = 2'000'000;
// No element of the format has more than a handful of attributes; libxml2 checks a start
// tag's attributes for duplicates pairwise, so longer tags are refused before it sees them.
inline constexpr int kMaxAttributesPerElement = 64;
// libxml2 looks a prefix up through every namespace declared around it, one by one; the format
// declares one.
inline constexpr int kMaxNamespacesInScope = 64;
// libxml2 refuses longer attribute values (its XML_MAX_TEXT_LENGTH).
inline constexpr int64_t kMaxAttributeValueLength = 10'000'000;

// A word of the file and the model class it stands for.
struct TKind {
    const char* Word;
    const TMetaClass& (*Class)();
};

// Rows in the order of the enumerations below.
enum class TQuestionKind { Select, Input, Match, Order, Classify };
enum class TModifierKind {
    SuppressSingleChoiceHint,
    AddNegativeChoice,
    SetNegativeChoiceContent,
    ShuffleChoices,
    SetEvaluationModel,
    SetWeight,
    Script
};
enum class TPatternKind { Text, RegExp };
enum class TContentKind { Text, Break, Picture };

std::span<const TKind> QuestionKinds();
std::span<const TKind> ModifierKinds();
std::span<const TKind> PatternKinds();
std::span<const TKind> ContentKinds();
std::span<const TKind> EvaluationModels();

// The row of exactly this class (a subclass does not match); -1 when none.
int FindKindByClass(std::span<const TKind> kinds, const TMetaClass& cls);
// The row of the word, compared without regard to case; -1 when none.
int FindKindByWord(std::span<const TKind> kinds, std::string_view word);

// Picture entries: the extension of a graphic class ("png", "jpg") and back. Empty or null
// when the class or the extension is not one of the two.
std::string_view ImageExtension(std::string_view graphicClassName);
const char* GraphicClassOfExtension(std::string_view extension);

// "images/N.ext".
std::string ImageEntryName(int64_t number, std::string_view extension);

}  // namespace kvz
