#include "mod/oxelToolsVisual/UserTextFormat.h"

#include <algorithm>
#include <memory>

#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"

namespace {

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
            if (!firstGroup)
                lines.insert(lines.end(), 3, std::string());
            firstGroup = false;
            lines.push_back(entry->Name + ":");
        } else if (entry->Kind == skUser) {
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
                first.clear();
                middle.clear();
            }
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
    if (endedByBlanks) {
        while (pos < n && line[pos] == ' ')
            ++pos;
        if (pos < n && line[pos] == '\t')
            ++pos;
    }
    const size_t end = std::min(line.find('\t', pos), n);
    result.Password = TrimSpaces(line.substr(pos, end - pos));
    return result;
}

int TUserImport::LineOfEntry(int entry) const
{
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
    result.LineEntries.assign(lines.size(), -1);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (!HasVisibleCharacters(line))
            continue;
        try {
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
                if (importPasswords && f.Password.empty())
                    result.EmptyPasswordLines.push_back(i);
                result.Entries.push_back(NewEntry(ComposeUserName(f.Last, f.First, f.Middle),
                                                  skUser, std::move(f.Password)));
                ++result.UserCount;
            }
        } catch (const EUserImportError&) {
            throw;
        } catch (const Exception& e) {
            throw EUserImportError(i, e.Message());
        }
        result.LineEntries[i] = static_cast<int>(result.Entries.size()) - 1;
    }
    return result;
}

std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        lines.emplace_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

void InsertGroupHeader(std::vector<std::string>& lines, const std::string& group)
{
    for (const std::string& line : lines)
        if (HasVisibleCharacters(line)) {
            if (line.find(':') != std::string::npos)
                return;
            break;
        }
    lines.insert(lines.begin(), group + ":");
}

std::vector<std::string> LoadUserTextFile(const std::string& fileName)
{
    std::string text =
        ReadFileAtMost(fileName, kMaxUserTextFileSize,
                       Format("Файл \"%s\" слишком велик для списка пользователей (больше %d МБ).",
                              fileName.c_str(), static_cast<int>(kMaxUserTextFileSize >> 20)));
    // A final line break adds no line.
    const auto breaks = std::count(text.begin(), text.end(), '\n');
    if (breaks + (text.empty() || text.back() == '\n' ? 0 : 1) > kMaxUserTextLines)
        throw Exception(
            Format("В файле \"%s\" слишком много строк для списка пользователей (больше %d).",
                   fileName.c_str(), static_cast<int>(kMaxUserTextLines)));
    StrictAnsiToWide(text);  // raises the conversion's message for another encoding
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return SplitTextLines(text);
}

void SaveUserTextFile(const std::string& fileName, const std::vector<std::string>& lines,
                      bool holdsPasswords)
{
    TOutputFile out(fileName, holdsPasswords ? std::optional<unsigned>(0600) : std::nullopt);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    out.Stream().WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    out.Commit();
}
