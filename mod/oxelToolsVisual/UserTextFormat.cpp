/*
 * Converts account lists between subject entries and lines of text, and moves those lines to and
 * from files. On import, ReadUserText checks limits as bytes arrive, then checks the encoding and
 * splits the text; ParseUserLines turns the lines into group and user entries plus a map from line
 * to entry. On export, FormatUserEntries produces lines that SaveUserTextFile writes. Bad input is
 * reported by exceptions, and those of the parser carry the line's index.
 */
#include "mod/oxelToolsVisual/UserTextFormat.h"

#include <algorithm>
#include <memory>

#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"

namespace {

// Null when the entry is not a TExtSubjectInfo; the export then writes an empty password column.
const std::string* ExtraOf(const TSubjectInfo& info)
{
    const auto* ext = dynamic_cast<const TExtSubjectInfo*>(&info);
    return ext ? &ext->Extra : nullptr;
}

std::unique_ptr<TExtSubjectInfo> NewEntry(std::string name, TSubjectKind kind,
                                          std::string extra = {})
{
    auto entry = std::make_unique<TExtSubjectInfo>();
    entry->Name = std::move(name);
    entry->Kind = kind;
    entry->Extra = std::move(extra);
    return entry;
}

}  // namespace

std::vector<std::string> FormatUserEntries(const TSubjectList& entries, bool withPasswords,
                                           bool tabSeparator)
{
    std::vector<std::string> lines;
    bool firstGroup = true;
    for (const auto& entry : entries) {
        if (entry->Kind == skGroup) {
            // Groups A and B come out as "A:", its users, three empty lines, "B:". The first group
            // gets no empty lines before it.
            if (!firstGroup)
                lines.insert(lines.end(), 3, std::string());
            firstGroup = false;
            lines.push_back(entry->Name + ":");
        } else if (entry->Kind == skUser) {
            // Without tabs the stored name is the whole line, and withPasswords has no effect.
            if (!tabSeparator) {
                lines.push_back(entry->Name);
                continue;
            }
            std::string last, first, middle;
            try {
                ParseUserName(entry->Name, last, first, middle);
            } catch (const Exception&) {
                // A name the server holds but the rules refuse still exports whole.
                last = entry->Name;
                // Drops whatever the failed parse may have assigned, so the whole name stands
                // alone in the first column.
                first.clear();
                middle.clear();
            }
            // Both tabs are written even for empty parts, which keeps the password in the fourth
            // column.
            std::string line = last + "\t" + first + "\t" + middle;
            if (withPasswords) {
                const std::string* extra = ExtraOf(*entry);
                line += "\t" + (extra ? *extra : std::string());
            }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Blanks or a tab end a name field, while only a tab ends the password, so a password may contain
// blanks. "A B\tC\tp w" gives A, B, C and the password "p w".
TUserLineFields ReadUserLineFields(std::string_view line, bool importPasswords)
{
    TUserLineFields result;
    std::string* fields[] = {&result.Last, &result.First, &result.Middle};
    size_t pos = 0;
    const size_t n = line.size();
    bool endedByBlanks = false;  // the last name was ended by blanks, no tab taken since
    while (result.Completed < 3 && pos < n) {
        const char c = line[pos];
        if (c == ' ') {
            ++pos;
            continue;
        }
        // In "A \tB" the blank has already completed A, so the tab is swallowed and B becomes
        // First. In "A\t\tB" the first tab ends A, the second completes an empty First, and B
        // becomes Middle.
        if (c == '\t') {
            ++pos;
            if (endedByBlanks)
                endedByBlanks = false;  // the tab after blanks ends nothing more
            else
                ++result.Completed;  // an empty field
            continue;
        }
        const size_t start = pos;
        while (pos < n && line[pos] != ' ' && line[pos] != '\t')
            ++pos;
        *fields[result.Completed] = std::string(line.substr(start, pos - start));
        endedByBlanks = false;
        if (pos == n) {
            // A name that reaches the end of the line fills its field without completing
            // another one; the line has nothing left for a password.
            ++result.Completed;
            return result;
        }
        if (line[pos] == '\t')
            ++pos;
        else
            endedByBlanks = true;
        ++result.Completed;
    }
    if (result.Completed < 3 || !importPasswords)
        return result;
    // Blanks after the third name may be followed by one tab that belongs to the same separator.
    // In "A B C \tpw", searching from the blank would stop at that tab and give an empty password.
    if (endedByBlanks) {
        while (pos < n && line[pos] == ' ')
            ++pos;
        if (pos < n && line[pos] == '\t')
            ++pos;
    }
    // The next tab ends the password, so further columns are ignored; with no tab, find returns
    // npos and min caps it at the line's length.
    const size_t end = std::min(line.find('\t', pos), n);
    result.Password = TrimSpaces(line.substr(pos, end - pos));
    return result;
}

int TUserImport::LineOfEntry(int entry) const
{
    // Skipped lines hold -1 in LineEntries, so without this test a search for -1 would return the
    // first of them.
    if (entry < 0)
        return -1;
    for (size_t i = 0; i < LineEntries.size(); ++i)
        if (LineEntries[i] == entry)
            return static_cast<int>(i);
    return -1;
}

bool HasVisibleCharacters(std::string_view line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) > 32)
            return true;
    return false;
}

TUserImport ParseUserLines(const std::vector<std::string>& lines, bool importPasswords)
{
    TUserImport result;
    // Lines without visible characters keep this -1, and the map stays as long as the input.
    result.LineEntries.assign(lines.size(), -1);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Comes before the blank test, so an overlong line of blanks is refused too.
        if (line.size() > kMaxUserTextLineBytes)
            throw EUserImportError(
                i, Format("Строка слишком длинная для списка пользователей (больше %d КБ).",
                          static_cast<int>(kMaxUserTextLineBytes >> 10)));
        if (!HasVisibleCharacters(line))
            continue;
        try {
            // A colon anywhere makes the line a group header, with only blanks and tabs allowed
            // after it: "Name: " passes, "Name: x" raises.
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                if (line.find_first_not_of(" \t", colon + 1) != std::string_view::npos)
                    throw Exception("Лишние данные после символа \":\".");
                std::string name = NormalizeSentence(line.substr(0, colon));
                CheckValidGroupName(name);
                result.Entries.push_back(NewEntry(std::move(name), skGroup));
            } else {
                TUserLineFields f = ReadUserLineFields(line, importPasswords);
                if (importPasswords)
                    CheckValidPassword(f.Password);
                CheckValidUserName(f.Last, f.First, f.Middle);
                // Must precede the std::move of the password below, which may leave the string
                // empty.
                if (importPasswords && f.Password.empty())
                    result.EmptyPasswordLines.push_back(i);
                result.Entries.push_back(NewEntry(ComposeUserName(f.Last, f.First, f.Middle),
                                                  skUser, std::move(f.Password)));
                ++result.UserCount;
            }
        } catch (const EUserImportError&) {
            // EUserImportError derives from Exception, so this handler has to stand before the
            // general one, which adds the line index to other errors.
            throw;
        } catch (const Exception& e) {
            throw EUserImportError(i, e.Message());
        }
        result.LineEntries[i] = static_cast<int>(result.Entries.size()) - 1;
    }
    return result;
}

// For "a\r\nb\n" the first break is at 1; start becomes 2, then 3 to pass the LF. "b" ends at 4,
// start becomes 5, the text's size, and the loop ends with two lines.
std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++start;
    }
    return lines;
}

void InsertGroupHeader(std::vector<std::string>& lines, const std::string& group)
{
    // Only the first line with visible characters decides; headers further down do not prevent the
    // insertion. An inserted header shifts the index of the existing lines by one.
    for (const std::string& line : lines)
        if (HasVisibleCharacters(line)) {
            if (line.find(':') != std::string::npos)
                return;
            break;
        }
    lines.insert(lines.begin(), group + ":");
}

namespace {

std::string TooLargeMessage(const std::string& fileName)
{
    return Format("Файл \"%s\" слишком велик для списка пользователей (больше %d МБ).",
                  fileName.c_str(), static_cast<int>(kMaxUserTextFileSize >> 20));
}

// Counts the lines of a list as its bytes come, so that a file that is no list is refused at
// its first line too long or its first line too many, not read whole and shown.
class TUserTextLineCount {
public:
    explicit TUserTextLineCount(std::string fileName) : fileName_(std::move(fileName)) {}

    // State carries over between calls, so a piece may end anywhere, even inside a line or between
    // CR and LF.
    void Take(std::string_view bytes)
    {
        for (const char c : bytes) {
            // With "a\r" in one piece and "\nb" in the next, the CR has already counted the break,
            // so the LF is skipped and the total is two lines.
            if (c == '\n' && afterCR_) {
                afterCR_ = false;  // the second half of CR LF
                continue;
            }
            afterCR_ = c == '\r';
            if (c == '\n' || c == '\r') {
                ++ends_;
                length_ = 0;
            } else if (++length_ > kMaxUserTextLineBytes) {
                throw Exception(Format("В файле \"%s\" строка %lld слишком длинная для списка "
                                       "пользователей (больше %d КБ).",
                                       fileName_.c_str(), static_cast<long long>(ends_ + 1),
                                       static_cast<int>(kMaxUserTextLineBytes >> 10)));
            }
            // A final line break adds no line.
            if (ends_ + (length_ > 0 ? 1 : 0) > kMaxUserTextLines)
                throw Exception(Format(
                    "В файле \"%s\" слишком много строк для списка пользователей (больше %d).",
                    fileName_.c_str(), static_cast<int>(kMaxUserTextLines)));
        }
    }

private:
    const std::string fileName_;
    int64_t ends_ = 0;   // line breaks so far
    size_t length_ = 0;  // bytes of the line after the last break
    bool afterCR_ = false;
};

}  // namespace

std::vector<std::string> ReadUserText(TStream& stream, const std::string& fileName)
{
    TUserTextLineCount count(fileName);
    std::string text;
    constexpr int32_t kPiece = 65536;
    for (;;) {
        const size_t had = text.size();
        text.resize(had + kPiece);
        const int32_t got = stream.Read(text.data() + had, kPiece);
        // Trims the buffer to what was received, as a read may be short; max keeps a negative
        // result from cutting into earlier bytes.
        text.resize(had + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0)
            break;
        // Checked per piece because a stream's size is not asked here, so at most one piece beyond
        // the limit is held.
        if (static_cast<int64_t>(text.size()) > kMaxUserTextFileSize)
            throw Exception(TooLargeMessage(fileName));
        // Passes only the new bytes; the earlier ones are already counted.
        count.Take(std::string_view(text).substr(had));
    }
    // Converts the whole text at once, since a multibyte character may straddle two pieces. The
    // result is discarded.
    StrictAnsiToWide(text);  // raises the conversion's message for another encoding
    // Left in place, the byte order mark would become part of the first line's name.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return SplitTextLines(text);
}

std::vector<std::string> LoadUserTextFile(const std::string& fileName)
{
    TFileStream file(fileName, TFileStream::fmOpenRead);
    // Refuses by size up front; ReadUserText still applies the limit if the file grows meanwhile.
    if (file.Size() > kMaxUserTextFileSize)
        throw Exception(TooLargeMessage(fileName));
    return ReadUserText(file, fileName);
}

void SaveUserTextFile(const std::string& fileName, const std::vector<std::string>& lines,
                      bool holdsPasswords)
{
    TOutputFile out(fileName, holdsPasswords ? std::optional<unsigned>(0600) : std::nullopt);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    out.Stream().WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    // Comes last, so a write that raises never reaches the commit.
    out.Commit();
}
