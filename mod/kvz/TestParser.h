#pragma once
// The model builder of the kvz reader: walks the element tree of "test.xml" (XmlTree.h),
// checks it and fills a test document, reading the pictures from the archive through a
// resolver as it meets them. Every refusal raises with its message; the caller discards the
// partly filled document.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class TZipReader;
class TXmlElement;
class ToxTestDocument;
class ToxSection;
class TQuestion;
class TTestQuestion;
class TSimpleQuestion;
class TBindQuestion;
class TSequenceQuestion;
class TArrangeQuestion;
class TContentPackage;
class TPaper;
class TGPO;
class ToxModifierList;
class ToxModifier;
class ToxTestProfile;

// The archive's entries by name. Sizes are the ones the archive declares, checked against
// maxSize and a budget for the whole read before anything is inflated.
class TResourceResolver {
public:
    virtual ~TResourceResolver() = default;

    // Opens an entry for its plain bytes.
    virtual void OpenEntry(const std::string& name, int64_t maxSize) = 0;
    // Opens a deflated entry without inflating it, giving its declared size and CRC-32; false
    // (and nothing opened) for a stored entry.
    virtual bool OpenRawEntry(const std::string& name, int64_t maxSize, int64_t& uncompressedSize,
                              uint32_t& crc32) = 0;
    virtual TStream& GetEntryStream() = 0;
    virtual void CloseEntry() = 0;
};

class TZipResourceResolver : public TResourceResolver {
public:
    // zip is not owned; budget bounds what all opened entries declare together.
    TZipResourceResolver(TZipReader& zip, int64_t budget);

    void OpenEntry(const std::string& name, int64_t maxSize) override;
    bool OpenRawEntry(const std::string& name, int64_t maxSize, int64_t& uncompressedSize,
                      uint32_t& crc32) override;
    TStream& GetEntryStream() override;
    void CloseEntry() override;

private:
    // The damaged-file message for an entry beyond maxSize or the remaining budget.
    void Reserve(const std::string& name, int64_t maxSize);

    TZipReader& zip_;
    int64_t budget_;
};

class TTestParser {
public:
    explicit TTestParser(TResourceResolver& resolver);

    // root is the document's element; document is new and empty.
    void ParseDocument(const TXmlElement& root, ToxTestDocument& document);

private:
    void ParseSection(const TXmlElement& element, ToxSection& section);
    void ParseQuestion(const TXmlElement& element, ToxSection& section);
    void ParseChoices(const TXmlElement& question, TTestQuestion& target);
    void ParsePatterns(const TXmlElement& question, TSimpleQuestion& target);
    void ParseMatching(const TXmlElement& question, TBindQuestion& target);
    void ParseOrdering(const TXmlElement& question, TSequenceQuestion& target);
    void ParseClassification(const TXmlElement& question, TArrangeQuestion& target);
    // Each child of the list element (when present) is item, whose content becomes a new item
    // of package.
    void ParseItems(const TXmlElement* list, std::string_view item, TContentPackage& package);
    void ParseContent(const TXmlElement& element, TPaper& paper);
    void ParsePicture(const TXmlElement& element, TGPO& picture);
    void ParseModifiers(const TXmlElement* element, ToxModifierList& modifiers);
    void ParseModifier(const TXmlElement& element, ToxModifier& modifier, int kind);
    void ParseProfile(const TXmlElement& element, ToxTestProfile& profile);
    void ParseTestInfo(const TXmlElement& root, ToxTestDocument& document);

    TResourceResolver& resolver_;
    std::vector<int64_t> questionIds_;
};
