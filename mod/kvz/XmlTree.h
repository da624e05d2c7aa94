#pragma once
// The element tree of a kvz file's "test.xml": elements with their attributes and children,
// nothing else. It is built by libxml2 treated as facing a hostile file: UTF-8 text only, no
// document type, no entities beyond the five predefined ones and character references, no
// network, no XInclude, no text but white space between elements, and bounded depth and size.
// Names and values are UTF-8; names are matched without regard to case.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class TXmlTree;

class TXmlElement {
public:
    std::string_view GetName() const;
    // "Element "%s" found instead of expected "%s"." unless the names match.
    void CheckName(std::string_view expected) const;

    int GetAttributeCount() const { return static_cast<int>(attributeCount_); }
    std::string_view GetAttributeName(int index) const;
    std::string_view GetAttributeValue(int index) const;
    // The value of the first attribute of that name; false (and an empty value) when none.
    bool FindAttribute(std::string_view name, std::string_view& value) const;
    // "Attribute "%s" of element "%s" is missing." when absent.
    std::string_view GetAttribute(std::string_view name) const;

    // The first child of that name, or null.
    const TXmlElement* FindChild(std::string_view name) const;
    // "Element "%s" not found in parent element "%s"." when absent.
    const TXmlElement& GetChild(std::string_view name) const;
    int GetChildCount() const { return static_cast<int>(childCount_); }
    const TXmlElement& GetChildren(int index) const;

private:
    friend class TXmlTree;
    friend class TTreeBuilder;

    const TXmlTree* tree_ = nullptr;
    uint32_t nameOffset_ = 0;
    uint32_t nameLength_ = 0;
    uint32_t firstAttribute_ = 0;
    uint32_t attributeCount_ = 0;
    uint32_t firstChild_ = 0;
    uint32_t childCount_ = 0;
};

class TXmlTree {
public:
    // Parses the whole of source, to its end. Every refusal of the text is "XML parsing
    // error.".
    static std::unique_ptr<TXmlTree> Parse(TStream& source);

    TXmlTree(const TXmlTree&) = delete;
    TXmlTree& operator=(const TXmlTree&) = delete;

    const TXmlElement& Root() const { return elements_[root_]; }
    int64_t ElementCount() const { return static_cast<int64_t>(elements_.size()); }

private:
    friend class TXmlElement;
    friend class TTreeBuilder;

    TXmlTree() = default;
    std::string_view Text(uint32_t offset, uint32_t length) const
    {
        return std::string_view(pool_).substr(offset, length);
    }

    struct TAttribute {
        uint32_t NameOffset, NameLength, ValueOffset, ValueLength;
    };

    // One buffer for every name and value: the tree stays a small multiple of the text.
    std::string pool_;
    std::vector<TXmlElement> elements_;
    std::vector<TAttribute> attributes_;
    std::vector<uint32_t> children_;  // each element's children one after another
    uint32_t root_ = 0;
};

// "XML parsing error.".
inline constexpr char kXmlParsingError[] = "XML parsing error.";
