#pragma once
// Folders that only their owner may enter: where the program keeps its sockets and the
// database engine its lock files.

#include <string>

// Creates the folder (mode 0700) when it is missing; true when it is then a real folder of
// this user closed to others. Otherwise false, and problem names the folder as what and says
// why ("Can't create the <what> ...", "The <what> ... is not a private folder of this user.").
bool ForcePrivateFolder(const std::string& path, const char* what, std::string& problem);
