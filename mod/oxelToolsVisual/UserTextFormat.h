#pragma once
// The plain-text form of account lists: groups, each a line "name:", followed by their users,
// one a line, with or without passwords. The export writes it; the import reads it back into
// entries for the account service. No windows: the forms and the tests call these directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/Exceptions.h"

class TStream;

// The lines of an export. A user's password is the extra text of a TExtSubjectInfo entry; it
// is written (after a tab) only with the tab separator and withPasswords.
std::vector<std::string> FormatUserEntries(const TSubjectList& entries, bool withPasswords,
                                           bool tabSeparator);

// The three name fields and the password read from one user line.
struct TUserLineFields {
    std::string Last;
    std::string First;
    std::string Middle;
    std::string Password;
    int Completed = 0;  // name fields completed, 0..3
};
// Reads a user line by the field rules; the password is read only with importPasswords.
TUserLineFields ReadUserLineFields(std::string_view line, bool importPasswords);

// A line that cannot be imported: its 0-based index and the reason.
class EUserImportError : public Exception {
public:
    EUserImportError(size_t line, std::string message) : Exception(std::move(message)), line_(line)
    {}
    size_t Line() const { return line_; }

private:
    size_t line_;
};

struct TUserImport {
    TSubjectList Entries;          // TExtSubjectInfo: groups and users, in text order
    std::vector<int> LineEntries;  // for each line, the index of its entry or -1
    int UserCount = 0;
    // With passwords imported: the lines of users that would get an empty password.
    std::vector<size_t> EmptyPasswordLines;

    // The line that produced the entry, or -1 (also for -1 or an index out of range).
    int LineOfEntry(int entry) const;
};

// The longest line the import takes, in bytes: a user's line holds three name parts and a
// password, 800 bytes at most in UTF-8; the rest is room for blanks, tabs and a column or two
// that the import ignores.
inline constexpr size_t kMaxUserTextLineBytes = 4096;
static_assert(kMaxUserTextLineBytes >= 4 * (3 * kMaxSubjectNameChars + kMaxPasswordChars) + 3);

// Turns the lines into entries; the first bad line raises EUserImportError, a line longer than
// kMaxUserTextLineBytes among them. Linear in the text's length.
TUserImport ParseUserLines(const std::vector<std::string>& lines, bool importPasswords);

// True when the line holds a character above code 32.
bool HasVisibleCharacters(std::string_view line);
// A text split at line breaks (CR LF, LF or a lone CR); a final line break adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);
// The header line that puts users without one into the group: when the first line with a
// visible character has no ":" (or there is none), "group:" goes on top.
void InsertGroupHeader(std::vector<std::string>& lines, const std::string& group);

// The largest file the import reads: a roster of 100,000 people fits many times over.
inline constexpr int64_t kMaxUserTextFileSize = 16 << 20;
// The most lines it takes from a file: a roster of 100,000 people fits, with a group line and
// the three blank lines before it for every two of them.
inline constexpr int64_t kMaxUserTextLines = 300'000;
// Reads a text file for the import: UTF-8 only, another encoding raises the strict
// conversion's message; a file over kMaxUserTextFileSize is refused before it is read, one
// of more than kMaxUserTextLines lines or with a line over kMaxUserTextLineBytes as soon as
// the read reaches it (the message names the file and the line).
std::vector<std::string> LoadUserTextFile(const std::string& fileName);
// Reads the rest of stream as LoadUserTextFile reads a file; fileName names it in messages.
std::vector<std::string> ReadUserText(TStream& stream, const std::string& fileName);
// Writes the lines, each ended by a line break, through a temporary file; a file that holds
// passwords gets mode 0600 whatever the umask.
void SaveUserTextFile(const std::string& fileName, const std::vector<std::string>& lines,
                      bool holdsPasswords);
