/*
 * Turns INI text into an ordered list of sections with their entries and answers lookups from
 * memory. The constructor reads the whole file and hands it to Parse, while FromText feeds Parse
 * directly; no method changes the content after that. Parse does not stop at a bad line: it notes
 * a numbered problem and goes on. Lookups by name go through FindSection and FindEntry, linear
 * searches that ignore case and take the first match.
 */
#include "tech/core/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

namespace {

[[noreturn]] void RaiseReadError(const std::string& fileName, int error)
{
    // The GNU strerror_r returns the text and may leave buffer unused, so its result is printed,
    // not buffer.
    char buffer[256];
    throw Exception(Format("Can't read configuration file \"%s\": error %d (%s).", fileName.c_str(),
                           error, strerror_r(error, buffer, sizeof buffer)));
}

std::string ReadWholeFile(const std::string& fileName, bool& exists)
{
    exists = false;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is no error: the caller gets exists false and empty text, so lookups give
        // their defaults.
        if (errno == ENOENT)
            return {};
        RaiseReadError(fileName, errno);
    }
    exists = true;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the read's error is saved first.
            const int error = errno;
            ::close(fd);
            RaiseReadError(fileName, error);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName)
{
    const std::string text = ReadWholeFile(fileName, exists_);
    Parse(text);
}

TIniFile TIniFile::FromText(std::string_view text)
{
    TIniFile ini;
    ini.Parse(text);
    return ini;
}

TIniLine ClassifyIniLine(std::string_view line)
{
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';' || line.front() == '#' || !Utf8Valid(line) ||
        line.find('\0') != std::string_view::npos)
        return {};
    if (line.front() == '[') {
        // With no "]" the name runs to the end of the line. For "[ Net ]" close is 6, so five
        // characters are taken and trimmed to "Net".
        const size_t close = line.find(']');
        return {TIniLine::TKind::Section,
                TrimBlanks(line.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                          : close - 1))};
    }
    // Without "=" find returns npos and the whole line becomes the name.
    return {TIniLine::TKind::Entry, TrimBlanks(line.substr(0, line.find('=')))};
}

void TIniFile::Parse(std::string_view text)
{
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    TSection* current = nullptr;
    int lineNumber = 0;
    const auto problem = [&](const char* what) {
        problems_.push_back(Format("line %d: %s", lineNumber, what));
    };
    while (!text.empty()) {
        ++lineNumber;
        const size_t eol = text.find('\n');
        std::string_view line = TrimBlanks(text.substr(0, eol));
        // The last line may lack a line feed; then all remaining text is consumed, which ends the
        // loop.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // ClassifyIniLine gives Skipped both for these lines and for unreadable ones, but only the
        // latter must leave a problem, so the two cases are told apart here.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // Another code page or UTF-16 would give names and values that match nothing.
        if (!Utf8Valid(line) || line.find('\0') != std::string_view::npos) {
            problem("not UTF-8 text");
            continue;
        }
        const TIniLine kind = ClassifyIniLine(line);
        if (kind.Kind == TIniLine::TKind::Section) {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) {
                problem("no \"]\" after the section name");
            } else {
                const std::string_view rest = TrimBlanks(line.substr(close + 1));
                if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
                    problem("text after \"]\"");
            }
            const std::string name(kind.Name);
            if (name.empty())
                problem("section without a name");
            // A repeated heading reopens the earlier section, so "[Net]" and a later "[NET]" share
            // one list of entries. A heading without "]" or without a name still opens a section,
            // despite its problem.
            current = nullptr;
            for (TSection& section : sections_)
                if (SameAnsiUpper(section.Name, name))
                    current = &section;
            if (!current) {
                sections_.push_back({name, {}});
                // push_back may move the sections in memory, so the pointer is taken from the
                // vector after it.
                current = &sections_.back();
            }
            continue;
        }
        if (!current) {
            problem("outside any section");  // lines before the first section belong to none
            continue;
        }
        const size_t eq = line.find('=');
        TEntry entry;
        entry.Name = std::string(kind.Name);
        // Only the first "=" separates: "a=b=c" has the name "a" and the value "b=c". With no "="
        // a problem is noted, yet the entry is stored with an empty value.
        if (eq != std::string_view::npos)
            entry.Value = std::string(TrimBlanks(line.substr(eq + 1)));
        else
            problem("no \"=\"");
        if (entry.Name.empty()) {
            problem("no name before \"=\"");
            continue;
        }
        // Duplicate keys are all kept: FindEntry returns the first, ReadSectionValues lists every
        // one.
        current->Entries.push_back(std::move(entry));
    }
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const
{
    for (const TSection& section : sections_)
        if (SameAnsiUpper(section.Name, name))
            return &section;
    return nullptr;
}

const TIniFile::TEntry* TIniFile::FindEntry(std::string_view section, std::string_view key) const
{
    const TSection* s = FindSection(section);
    if (!s)
        return nullptr;
    for (const TEntry& entry : s->Entries)
        if (SameAnsiUpper(entry.Name, key))
            return &entry;
    return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const
{
    return FindEntry(section, key) != nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const
{
    const TEntry* entry = FindEntry(section, key);
    return entry ? entry->Value : std::string(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    const TEntry* entry = FindEntry(section, key);
    // Blanks were trimmed while parsing, so "x = 1" is true; "true" and "01" are false.
    return entry ? entry->Value == "1" : defaultValue;
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) const
{
    std::vector<std::string> list;
    if (const TSection* s = FindSection(section))
        for (const TEntry& entry : s->Entries)
            list.push_back(entry.Name + "=" + entry.Value);
    return list;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> list;
    for (const TSection& section : sections_)
        list.push_back(section.Name);
    return list;
}
