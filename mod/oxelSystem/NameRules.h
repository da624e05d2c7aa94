#pragma once
// The character and length rules for every name a user types: object, class, group and user
// names, passwords and the names of the virtual file system. Lengths count characters (code
// points); text that is not valid UTF-8 is never a valid name.

#include <cstddef>
#include <string>
#include <string_view>

// The longest group or user name part and the longest password, in characters.
inline constexpr size_t kMaxSubjectNameChars = 50;
inline constexpr size_t kMaxPasswordChars = 50;

bool IsBadObjectNameCharacter(char32_t c);   // codes 0..31, ", ', backslash
bool IsBadSubjectNameCharacter(char32_t c);  // as object names, and the colon
bool IsBadPasswordCharacter(char32_t c);     // codes 0..31, backslash, colon
bool HasBadObjectNameCharacters(std::string_view text);
bool HasBadSubjectNameCharacters(std::string_view text);
bool HasBadPasswordCharacters(std::string_view text);

// Every forbidden object-name character replaced by "_".
std::string FixBadObjectNameCharacters(std::string_view text);

bool ValidObjectName(std::string_view name);
void CheckValidObjectName(std::string_view name);
bool ValidClassName(std::string_view name);
void CheckValidClassName(std::string_view name);
bool ValidGroupName(std::string_view name);
void CheckValidGroupName(std::string_view name);
bool ValidUserNamePart(std::string_view part);
bool ValidPassword(std::string_view password);
void CheckValidPassword(std::string_view password);
bool IsVFSName(std::string_view name);
void CheckValidVFSName(std::string_view name);

// Full names of the virtual file system: folder name, backslash, file name.
bool IsPossibleVFSFullFileName(std::string_view text);
void SplitVFSFullFileName(std::string_view text, std::string& folder, std::string& file);
