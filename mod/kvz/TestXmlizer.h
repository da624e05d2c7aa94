#pragma once
// The walker of the kvz writer: visits a test document in the order of the file and tells a
// sink (XmlTestWriter.h) its elements, attributes and picture entries. Pictures are numbered
// from 1 in the order they are met, so every archive of the same document is the same.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TXmlTestEventSink;
class ToxTestDocument;
class ToxSection;
class TQuestion;
class TTestQuestion;
class TSimpleQuestion;
class TBindQuestion;
class TSequenceQuestion;
class TArrangeQuestion;
class TTextPattern;
class TContentPackage;
class TPaper;
class TGPO;
class ToxModifier;
class ToxModifierList;
class ToxTestProfile;

class TTestXmlizer {
public:
    explicit TTestXmlizer(TXmlTestEventSink& sink);

    void WriteDocument(const ToxTestDocument& document);

private:
    void Open(std::string_view name);
    void Close();
    void Attribute(std::string_view name, std::string_view value);
    void Boolean(std::string_view name, bool value);
    void Integer(std::string_view name, int64_t value);
    // The number, or word for 0.
    void Count(std::string_view name, int32_t value, std::string_view word);
    void Fraction(std::string_view name, float value);

    void WriteSection(const ToxSection& section);
    void WriteQuestion(const TQuestion& question);
    void WriteChoices(const TTestQuestion& question);
    void WritePatterns(const TSimpleQuestion& question);
    void WritePattern(const TTextPattern& pattern);
    void WriteMatching(const TBindQuestion& question);
    void WriteOrdering(const TSequenceQuestion& question);
    void WriteClassification(const TArrangeQuestion& question);
    // Elements named item, each holding the content of one item of package from index first.
    void WriteItems(std::string_view list, std::string_view item, const TContentPackage& package,
                    int first = 0);
    void WriteContent(const TPaper& paper);
    void WritePicture(const TGPO& picture);
    void WriteModifiers(const ToxModifierList& modifiers);
    void WriteModifier(const ToxModifier& modifier);
    void WriteProfile(const ToxTestProfile& profile);

    TXmlTestEventSink& sink_;
    int64_t pictureCounter_ = 1;
    std::vector<int64_t> questionIds_;
};
