#pragma once
// SQL scripts: statements separated by a terminator (";" until "SET TERM" changes it, as
// procedure bodies need), run one after the other with a commit after each.

#include <string>
#include <vector>

class TDBDatabase;

// The statements of a script without their terminators, comments outside literals removed;
// "SET TERM" lines are consumed here. An unterminated last statement counts as well.
std::vector<std::string> SplitSqlScript(const std::string& script);

// Runs the statements in order, each in a transaction of its own ("COMMIT" statements are
// accepted and do nothing more). A failing statement raises its error together with the
// statement's number and its first line.
void ExecuteSqlScript(TDBDatabase& database, const std::string& script);

// Creates a new database at path (owned by userName) from the scripts, in order. The file
// appears only complete: it is built under a temporary name and renamed at the end.
void BuildDatabaseFromScripts(const std::string& path, const std::string& userName,
                              const std::vector<std::string>& scriptFiles);
