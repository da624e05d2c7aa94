#pragma once
// What the save-to-file and load-from-file commands share with the format library, so that
// their windows only ask and report: the file type, the messages, and the names that loaded
// tests get.

#include <string>
#include <vector>

namespace kvz {

inline constexpr char kFileExtension[] = "kvz";
inline constexpr char kFileFilter[] = "Тесты (*.kvz)|*.kvz|Все файлы|*.*";
inline constexpr char kFolderPrompt[] = "Сохранить выбранные тесты в папке:";
// The test's name and the error.
inline constexpr char kSaveErrorFormat[] = "Ошибка при сохранении теста \"%s\": %s";
// The file's full path and the error.
inline constexpr char kLoadErrorFormat[] = "Ошибка при загрузке файла \"%s\": %s";
inline constexpr char kReplaceTestQuestion[] = "Заменить существующий тест \"%s\"?";

// The names of the tests loaded from the files, in order: each file's name without folder and
// extension, blanks normalised and characters object names cannot hold replaced by "_"; a name
// above 100 characters or one already made (case-blind) is cut to 87 characters, and while
// that is taken it gets " [2]", " [3]", ...
std::vector<std::string> MakeImportTestNames(const std::vector<std::string>& files);

}  // namespace kvz
