/*
 * Builds a kvz archive by turning the walker's calls into XML text and zip entries. Write puts the
 * stylesheet in first, then runs TTestXmlizer with the writer itself as its sink. Element and
 * attribute calls grow a string in memory, while entry calls go straight to the zip, so the XML
 * can become an entry only after the walk. The stack of open names and the flag for a still open
 * start tag are shared by the element calls and decide indentation and the form of the closing
 * tag. Entry calls work only while Write is running.
 */
#include "mod/kvz/XmlTestWriter.h"

#include <algorithm>

#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/TestXmlizer.h"
#include "tech/ClassReg/ModuleResources.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/zip/ZipWriter.h"

namespace {

constexpr char kProlog[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<?xml-stylesheet type=\"text/xsl\" href=\"styles/kvzhtml.xsl\"?>\n";
// U+00A0 in UTF-8, so a protected space adds two bytes to the value's length.
constexpr char kNoBreakSpace[] = "\xC2\xA0";
constexpr int32_t kWriteChunk = 1 << 20;

// The values a browser would fold the spaces of.
bool ProtectsSpaces(std::string_view element, std::string_view name)
{
    return AnsiSameText(name, "value") &&
           (AnsiSameText(element, "text") || AnsiSameText(element, "pattern"));
}

[[noreturn]] void RaiseControlCharacter(std::string_view name)
{
    throw Exception(Format("Value of the attribute \"%.*s\" contains control character.",
                           static_cast<int>(name.size()), name.data()));
}

// Whatever XML 1.0 cannot carry, even as a character reference.
void AppendUnwritable(std::string& out, std::string_view name, uint8_t flags)
{
    if ((flags & kvz::kReplaceControlCharacters) == 0)
        RaiseControlCharacter(name);
    out += '?';
}

bool HasExtension(std::string_view name, std::string_view extension)
{
    return name.size() >= extension.size() &&
           AnsiSameText(name.substr(name.size() - extension.size()), extension);
}

void WriteString(TStream& stream, const std::string& s)
{
    for (size_t pos = 0; pos < s.size(); pos += kWriteChunk) {
        const size_t n = std::min(s.size() - pos, static_cast<size_t>(kWriteChunk));
        stream.WriteBuffer(s.data() + pos, static_cast<int32_t>(n));
    }
}

}  // namespace

// The checks for NUL and UTF-8 come before anything is appended; a control character or excess
// length is found later and leaves part of the value in out.
void AppendAttributeValue(std::string& out, std::string_view element, std::string_view name,
                          std::string_view value, uint8_t flags)
{
    if (value.find('\0') != std::string_view::npos)
        throw Exception(Format("Value of the attribute \"%.*s\" contains null character.",
                               static_cast<int>(name.size()), name.data()));
    if (!Utf8Valid(value))
        StrictAnsiToWide(value);  // raises the conversion's message
    // For "  a  b " in a protected value, first is 2 and last is 5. Spaces 0 and 1 lie before
    // first, 4 follows another space and 6 lies after last, so these become no-break spaces, while
    // 3 stays plain. With nothing but spaces, first is npos and all are replaced. A space at index
    // 0 meets one of the earlier conditions, so value[i - 1] is never read there.
    const bool protect = (flags & kvz::kProtectSpaces) != 0 && ProtectsSpaces(element, name);
    const size_t first = value.find_first_not_of(' ');
    const size_t last = value.find_last_not_of(' ');
    const size_t start = out.size();
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const size_t at = i;
            // Utf8Next moves i past the whole sequence, hence the continue that skips the
            // increment below. U+FFFE and U+FFFF are valid UTF-8 but not XML 1.0 characters.
            const char32_t cp = Utf8Next(value, i);
            if (cp == 0xFFFE || cp == 0xFFFF)
                AppendUnwritable(out, name, flags);
            else
                out.append(value.substr(at, i - at));
            continue;
        }
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // A reader turns raw white space of an attribute into blanks.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case ' ':
            // Trailing and leading spaces, and all but the first of an inner run.
            if (protect &&
                (first == std::string_view::npos || i < first || i > last || value[i - 1] == ' '))
                out += kNoBreakSpace;
            else
                out += ' ';
            break;
        default:
            if (c < 0x20)
                AppendUnwritable(out, name, flags);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    // The limit applies to the escaped text, where one quote counts as six bytes; what out held
    // before is left out.
    if (static_cast<int64_t>(out.size() - start) > kvz::kMaxAttributeValueLength)
        throw Exception(Format("Value of the attribute \"%.*s\" is too long.",
                               static_cast<int>(name.size()), name.data()));
}

TXmlTestWriter::TXmlTestWriter(uint8_t flags) : flags_(flags) {}

TXmlTestWriter::~TXmlTestWriter() = default;

void TXmlTestWriter::Write(const ToxTestDocument& document, TStream& stream)
{
    TZipWriter zip(stream);
    // Declared after zip and so destroyed before it, also when an exception leaves Write: zip_
    // never outlives the archive it points to, and the XML buffer's memory is given back.
    struct TRelease {
        TXmlTestWriter& writer;
        ~TRelease()
        {
            writer.zip_ = nullptr;
            writer.xml_.clear();
            writer.xml_.shrink_to_fit();
        }
    } release{*this};
    zip_ = &zip;

    zip.BeginEntry(kvz::kStylesheetEntry, false);
    WriteString(zip.GetEntryStream(),
                ThisModuleResources().Load(kRawDataResource, kvz::kStylesheetResource));
    zip.EndEntry();

    xml_ = kProlog;
    // A walk that threw may have left open elements behind, which the release above does not
    // clear.
    stack_.clear();
    noChild_ = false;
    TTestXmlizer(*this).WriteDocument(document);
    OX_ASSERT(stack_.empty());
    xml_ += '\n';

    zip.BeginEntry(kvz::kTestXmlEntry, false);
    WriteString(zip.GetEntryStream(), xml_);
    zip.EndEntry();
    zip.Finish();
}

TZipWriter& TXmlTestWriter::Zip()
{
    OX_ASSERT(zip_ != nullptr);
    return *zip_;
}

void TXmlTestWriter::Indent(size_t depth)
{
    xml_ += '\n';
    xml_.append(2 * depth, ' ');
}

void TXmlTestWriter::StartElement(std::string_view name)
{
    // The same bound as in TTreeBuilder::StartElement, so nesting written here is not too deep for
    // the reader.
    if (stack_.size() >= static_cast<size_t>(kvz::kMaxElementDepth))
        throw Exception(kNestingTooDeepMessage);
    // The parent's start tag was left open for attributes; its first child closes it.
    if (noChild_)
        xml_ += '>';
    Indent(stack_.size());
    xml_ += '<';
    xml_ += name;
    stack_.emplace_back(name);
    noChild_ = true;
}

void TXmlTestWriter::EndElement()
{
    OX_ASSERT(!stack_.empty());
    const std::string name = std::move(stack_.back());
    stack_.pop_back();
    if (noChild_) {
        xml_ += "/>";
    } else {
        // The name is already popped, so the end tag lines up with its start tag.
        Indent(stack_.size());
        xml_ += "</";
        xml_ += name;
        xml_ += '>';
    }
    // Whatever encloses the ended element now has a child, so it needs a full end tag instead of
    // "/>".
    noChild_ = false;
}

void TXmlTestWriter::AddAttribute(std::string_view name, std::string_view value)
{
    // Once a child has started or the element has ended, the start tag is closed and can take no
    // more attributes.
    OX_ASSERT(!stack_.empty() && noChild_);
    xml_ += ' ';
    xml_ += name;
    xml_ += "=\"";
    AppendAttributeValue(xml_, stack_.back(), name, value, flags_);
    xml_ += '"';
}

void TXmlTestWriter::BeginEntry(const std::string& name)
{
    Zip().BeginEntry(name, HasExtension(name, ".png") || HasExtension(name, ".jpg"));
}

void TXmlTestWriter::BeginRawEntry(const std::string& name, int64_t uncompressedSize,
                                   uint32_t crc32)
{
    Zip().BeginRawEntry(name, uncompressedSize, crc32);
}

TStream& TXmlTestWriter::GetEntryStream()
{
    return Zip().GetEntryStream();
}

void TXmlTestWriter::EndEntry()
{
    Zip().EndEntry();
}
