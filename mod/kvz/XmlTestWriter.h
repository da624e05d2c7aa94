#pragma once
// The writing side of a kvz file has two halves: the walker (TestXmlizer.h) speaks in
// elements, attributes and archive entries to a sink, and TXmlTestWriter is the sink that
// lays the elements out as indented XML, byte for byte the same on every run, and puts the
// entries into a zip archive with "test.xml" last.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class TZipWriter;
class ToxTestDocument;

class TXmlTestEventSink {
public:
    virtual ~TXmlTestEventSink() = default;

    virtual void StartElement(std::string_view name) = 0;
    virtual void EndElement() = 0;
    // Belongs to the element opened last, before any child of it.
    virtual void AddAttribute(std::string_view name, std::string_view value) = 0;
    // An archive entry: stored for ".png" and ".jpg", deflated otherwise.
    virtual void BeginEntry(const std::string& name) = 0;
    // An entry whose raw-deflated bytes are copied as they are.
    virtual void BeginRawEntry(const std::string& name, int64_t uncompressedSize,
                               uint32_t crc32) = 0;
    virtual TStream& GetEntryStream() = 0;
    virtual void EndEntry() = 0;
};

class TXmlTestWriter : public TXmlTestEventSink {
public:
    // flags: kvz::kReplaceControlCharacters, kvz::kProtectSpaces.
    explicit TXmlTestWriter(uint8_t flags);
    ~TXmlTestWriter() override;
    TXmlTestWriter(const TXmlTestWriter&) = delete;
    TXmlTestWriter& operator=(const TXmlTestWriter&) = delete;

    // The whole archive of the document into stream, which must be empty. On failure what was
    // written stays in stream.
    void Write(const ToxTestDocument& document, TStream& stream);

    void StartElement(std::string_view name) override;
    void EndElement() override;
    void AddAttribute(std::string_view name, std::string_view value) override;
    void BeginEntry(const std::string& name) override;
    void BeginRawEntry(const std::string& name, int64_t uncompressedSize, uint32_t crc32) override;
    TStream& GetEntryStream() override;
    void EndEntry() override;

private:
    void Indent(size_t depth);
    TZipWriter& Zip();

    uint8_t flags_;
    std::string xml_;
    std::vector<std::string> stack_;  // open elements, innermost last
    bool noChild_ = false;            // the element opened last has no child yet
    TZipWriter* zip_ = nullptr;       // only during Write
};

// The text of an attribute value between its double quotes: checked (no NUL, valid UTF-8,
// nothing XML 1.0 cannot carry unless flags replace it, not longer than a reader accepts),
// spaces protected when flags ask for it and the element and attribute are a text's value,
// and the five markup characters, tab, line feed and carriage return written as references,
// so a reader gets the value back exactly. Appended to out.
void AppendAttributeValue(std::string& out, std::string_view element, std::string_view name,
                          std::string_view value, uint8_t flags);
