/*
 * Reads and rewrites the INI text carried at the end of a loader program's bytes. SetLoaderAddress
 * runs the whole path: ReadLoaderConfig cuts the text out where FindTrailer locates it,
 * SetKernelAddress edits it line by line, and WriteLoaderConfig puts the result behind the same
 * program bytes. The caller's image is assigned only after these steps succeed, so an exception
 * leaves it as it was. The functions share no state, and the stored class adds only a format
 * number to its base's data.
 */
#include "mod/oxelAdmin/LoaderGenerator.h"

#include <cstring>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/Exceptions.h"
#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"

OX_REGISTER_CLASS(TLoaderGenerator);

namespace {

constexpr uint16_t kLoaderGeneratorFormat = 1;
constexpr char kSection[] = "KernelConnection";
constexpr char kKey[] = "Address";
constexpr size_t kLengthSize = 4;

// Where the program's own bytes end and the configuration begins; false without a trailer.
bool FindTrailer(std::string_view image, size_t& programSize, size_t& configSize)
{
    // The trailer is read from the end backwards: marker, length, text. With the 8-byte marker
    // fixed is 12, so a 112-byte image with a stored length of 30 has 70 program bytes.
    const size_t fixed = kLengthSize + kLoaderConfigMarker.size();
    if (image.size() < fixed ||
        image.substr(image.size() - kLoaderConfigMarker.size()) != kLoaderConfigMarker)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(image.data() + image.size() - fixed);
    // Unsigned bytes keep values from 0x80 up from turning negative, and the top byte is widened
    // first so that its shift cannot reach an int's sign bit.
    const size_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (size_t(p[3]) << 24);
    // A length beyond the bytes that are there would make the subtraction for programSize wrap
    // around.
    if (length > image.size() - fixed)
        return false;
    configSize = length;
    programSize = image.size() - fixed - length;
    return true;
}

// The text's lines with their endings, so that joining them gives the text back.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text: "a\nb" gives "a\n" and "b".
        // Empty text gives no lines.
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

std::string_view WithoutEnding(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// Lines are told apart by the reader's own rules, so the line changed is the one it reads.
bool IsSectionLine(std::string_view line, std::string_view& name)
{
    const TIniLine kind = ClassifyIniLine(WithoutEnding(line));
    if (kind.Kind != TIniLine::TKind::Section)
        return false;
    name = kind.Name;
    return true;
}

bool IsKeyLine(std::string_view line, std::string_view& key)
{
    const TIniLine kind = ClassifyIniLine(WithoutEnding(line));
    if (kind.Kind != TIniLine::TKind::Entry)
        return false;
    key = kind.Name;
    return true;
}

// host:port with a dotted IPv4 address and a port of 1..65535, with the parsers' messages.
void CheckServerAddress(const std::string& value)
{
    const size_t colon = value.find(':');
    // SetKernelAddress has already added a stored port to a bare host, so a missing colon here is
    // a programming error.
    OX_ASSERT(colon != std::string::npos);
    ParseIPAddress(std::string_view(value).substr(0, colon));
    ParsePortNumber(std::string_view(value).substr(colon + 1));
}

}  // namespace

void TLoaderGenerator::SaveDataInternal(TBagWriter& writer) const
{
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kLoaderGeneratorFormat);
}

void TLoaderGenerator::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kLoaderGeneratorFormat);
}

std::string ReadLoaderConfig(std::string_view image, const std::string& fileName)
{
    size_t programSize = 0;
    size_t configSize = 0;
    if (!FindTrailer(image, programSize, configSize))
        throw Exception(Format("Файл \"%s\" не является модулем тестирования.", fileName.c_str()));
    return std::string(image.substr(programSize, configSize));
}

std::string WriteLoaderConfig(std::string_view image, std::string_view text)
{
    // The trailer's length field has four bytes and could not describe a longer text.
    OX_ASSERT(text.size() <= 0xFFFFFFFFu);
    size_t programSize = image.size();
    size_t configSize = 0;
    // An existing trailer is cut off before the new one is added, so repeated writes do not pile
    // up. Without one the whole image counts as program.
    if (!FindTrailer(image, programSize, configSize))
        programSize = image.size();
    std::string out(image.substr(0, programSize));
    out.append(text);
    const auto length = static_cast<uint32_t>(text.size());
    // Low byte first, as FindTrailer reads it: 300 is written as 2C 01 00 00.
    for (size_t i = 0; i < kLengthSize; ++i)
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.append(kLoaderConfigMarker);
    return out;
}

std::string ReadLoaderConfigFile(const std::string& fileName)
{
    TFileStream stream(fileName, TFileStream::fmOpenRead);
    return ReadLoaderConfig(ReadStreamTail(stream), fileName);
}

std::string SetKernelAddress(std::string_view iniText, const std::string& address)
{
    std::string value = address;
    if (address.find(':') == std::string::npos) {
        const std::string stored = TIniFile::FromText(iniText).ReadString(kSection, kKey, "");
        const size_t colon = stored.find(':');
        if (colon == std::string::npos)
            throw Exception("Port not specified.");
        value = address + stored.substr(colon);
    }
    CheckServerAddress(value);

    // The reader skips a byte-order mark; it stays as it was.
    std::string out;
    // The mark goes into out before the lines do, so headerEnd, an offset into out, already counts
    // it.
    if (iniText.starts_with(kUtf8ByteOrderMark)) {
        out = kUtf8ByteOrderMark;
        iniText.remove_prefix(kUtf8ByteOrderMark.size());
    }
    const std::vector<std::string_view> lines = Lines(iniText);
    // One CRLF anywhere in the text makes the added lines end in CRLF.
    const std::string eol = iniText.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    bool inSection = false;
    bool done = false;
    size_t headerEnd = std::string::npos;  // where the key goes when the section lacks it
    for (const std::string_view line : lines) {
        std::string_view name;
        std::string_view key;
        if (IsSectionLine(line, name)) {
            // Every header sets this anew, so a key of the same name in another section is passed
            // over, while a repeated section is searched again.
            inSection = AnsiSameText(name, kSection);
        } else if (!done && inSection && IsKeyLine(line, key) && AnsiSameText(key, kKey)) {
            const size_t eq = line.find('=');
            const std::string_view ending = line.substr(WithoutEnding(line).size());
            out.append(line.substr(0, eq + 1)).append(value).append(ending);
            done = true;
            continue;
        }
        out.append(line);
        // name is filled only by a header line, so this holds just for the first header of the
        // wanted section. If that header ends the text without a newline, one is added to keep the
        // entry off its line.
        if (inSection && headerEnd == std::string::npos && !name.empty()) {
            if (line.back() != '\n')
                out.append(eol);
            headerEnd = out.size();
        }
    }
    if (!done) {
        const std::string entry = std::string(kKey) + "=" + value + eol;
        if (headerEnd != std::string::npos) {
            out.insert(headerEnd, entry);
        } else {
            // The new header must start its own line. Empty text skips this and becomes just the
            // header and the entry.
            if (!out.empty() && out.back() != '\n')
                out.append(eol);
            out += "[" + std::string(kSection) + "]" + eol + entry;
        }
    }
    // The loader must read the address written, whatever else the text holds.
    if (TIniFile::FromText(out).ReadString(kSection, kKey, "") != value)
        throw Exception("Не удалось записать адрес сервера в настройки модуля тестирования.");
    return out;
}

void SetLoaderAddress(std::string& image, const std::string& fileName, const std::string& address)
{
    image = WriteLoaderConfig(image, SetKernelAddress(ReadLoaderConfig(image, fileName), address));
}
