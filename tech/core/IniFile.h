#pragma once
// The configuration file: an INI file read once into memory and never written. Section and
// key names compare without regard to case; blanks around names and values are dropped;
// lines starting with ";" or "#" are comments. The first occurrence of a key wins.

#include <string>
#include <string_view>
#include <vector>

// What the reader makes of one line of the text (without its line feed): a line is skipped
// (blank, comment, not UTF-8), or heads a section, or is an entry of the section above it.
// Name is the section's or the entry's name, without surrounding blanks; an entry's value
// follows the first "=".
struct TIniLine {
    enum class TKind { Skipped, Section, Entry };
    TKind Kind = TKind::Skipped;
    std::string_view Name;
};
TIniLine ClassifyIniLine(std::string_view line);
// The byte-order mark the reader skips at the start of a text.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

class TIniFile {
public:
    // Reads fileName; a file that does not exist reads as empty. Other read failures raise
    // "Can't read configuration file "%s": error %d (%s).".
    explicit TIniFile(const std::string& fileName);
    // Parses text as the content of a configuration file.
    static TIniFile FromText(std::string_view text);

    const std::string& FileName() const { return fileName_; }
    // False when the file did not exist and the defaults apply.
    bool Exists() const { return exists_; }
    // The lines that were skipped because they make no sense ("line 3: no "="", text that is
    // not UTF-8, a key outside any section), in file order. The reading goes on without them;
    // the program's start refuses a file that has any.
    const std::vector<std::string>& Problems() const { return problems_; }

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // The key's value, or defaultValue when the key is absent.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // True only for "1"; any other text is false; an absent key gives defaultValue.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // The section's "name=value" lines in file order (empty when the section is absent).
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    std::vector<std::string> ReadSections() const;

private:
    struct TEntry {
        std::string Name;
        std::string Value;
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
    };

    TIniFile() = default;
    void Parse(std::string_view text);
    const TSection* FindSection(std::string_view name) const;
    const TEntry* FindEntry(std::string_view section, std::string_view key) const;

    std::string fileName_;
    bool exists_ = true;
    std::vector<TSection> sections_;
    std::vector<std::string> problems_;
};
