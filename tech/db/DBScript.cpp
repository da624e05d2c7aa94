/*
 * Splits SQL scripts into statements, runs them on a database and builds a new database file from
 * a list of scripts. The splitter follows SET TERM, so that procedure bodies containing ";" stay
 * whole. Each statement runs in its own transaction, and errors gain the statement's number and
 * the script's name on their way up. A new database is built under a temporary name and gets its
 * real name only when all scripts have run.
 */
#include "tech/db/DBScript.h"

#include "tech/db/DBDatabase.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// "SET TERM <new>": the new terminator, or empty when the statement is something else.
std::string SetTermArgument(const std::string& statement)
{
    // The statement arrives without its old terminator: "SET TERM ^ ;" comes as "SET TERM ^" and
    // gives "^". A missing or a second argument raises.
    std::istringstream in(statement);
    std::string set, term, value, rest;
    in >> set >> term >> value;
    if (Upper(set) != "SET" || Upper(term) != "TERM")
        return {};
    if (value.empty() || (in >> rest))
        throw EDatabaseError(Format("Bad SET TERM statement: %s", statement.c_str()));
    return value;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception(Format("Can't open file \"%s\".", path.c_str()));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Comments are dropped and quoted text is copied whole, so a terminator inside either doesn't end
// a statement. Empty statements are left out, and SET TERM is carried out here and not returned.
std::vector<std::string> SplitSqlScript(const std::string& script)
{
    std::vector<std::string> out;
    std::string terminator = ";";
    std::string current;
    const size_t n = script.size();
    size_t i = 0;
    auto finish = [&] {
        std::string s = Trim(current);
        current.clear();
        if (s.empty())
            return;
        const std::string term = SetTermArgument(s);
        if (!term.empty())
            terminator = term;
        else
            out.push_back(std::move(s));
    };
    while (i < n) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n) {
                if (script[j] == c) {
                    // A doubled quote stands for the character itself: 'it''s' is one text.
                    if (j + 1 < n && script[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            if (j >= n)
                throw EDatabaseError("Unterminated quoted text in SQL script.");
            current.append(script, i, j + 1 - i);
            i = j + 1;
        } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            const size_t eol = script.find('\n', i);
            // The line break stays in the script and still separates the words around the comment.
            i = eol == std::string::npos ? n : eol;
        } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            const size_t end = script.find("*/", i + 2);
            if (end == std::string::npos)
                throw EDatabaseError("Unterminated comment in SQL script.");
            current += ' ';
            i = end + 2;
        } else if (script.compare(i, terminator.size(), terminator) == 0) {
            finish();
            i += terminator.size();
        } else {
            current += c;
            ++i;
        }
    }
    // The last statement needs no terminator.
    finish();
    return out;
}

// Stops at the first error; the statements before it are already committed and stay.
void ExecuteSqlScript(TDBDatabase& database, const std::string& script)
{
    const std::vector<std::string> statements = SplitSqlScript(script);
    TDBTransaction transaction(database);
    for (size_t k = 0; k < statements.size(); ++k) {
        const std::string& sql = statements[k];
        const std::string upper = Upper(sql);
        // Each statement is committed anyway, so a COMMIT in the script has nothing left to do. It
        // still counts in the statement numbers of the error text.
        if (upper == "COMMIT" || upper == "COMMIT WORK")
            continue;
        try {
            transaction.Start();
            transaction.ExecuteImmediate(sql);
            // Metadata changes take effect at commit, before the next statement uses them.
            transaction.Commit();
        } catch (const EDatabaseError& e) {
            if (transaction.Active())
                transaction.Rollback();
            const std::string firstLine = sql.substr(0, sql.find('\n'));
            throw EDatabaseError(Format("Statement %u (%s): %s", static_cast<unsigned>(k + 1),
                                        firstLine.c_str(), e.Message().c_str()),
                                 e.Codes());
        }
    }
}

// Reads the scripts first, so that an unreadable one raises before a database is created. On
// failure the temporary database is removed and a file already at path is left as it was.
void BuildDatabaseFromScripts(const std::string& path, const std::string& userName,
                              const std::vector<std::string>& scriptFiles)
{
    std::vector<std::string> scripts;
    for (const std::string& file : scriptFiles)
        scripts.push_back(ReadFile(file));
    const std::string temp = path + ".tmp";
    // Clears away what an interrupted earlier build may have left under this name.
    std::remove(temp.c_str());
    {
        TDBDatabase db;
        db.SetDatabaseName(temp);
        db.SetUserName(userName);
        TDBCreateOptions options;
        options.forcedWrites = false;  // one sync at the end instead of one per statement
        db.CreateDatabase(options);
        try {
            for (size_t k = 0; k < scripts.size(); ++k) {
                try {
                    ExecuteSqlScript(db, scripts[k]);
                } catch (const EDatabaseError& e) {
                    throw EDatabaseError(scriptFiles[k] + ": " + e.Message(), e.Codes());
                }
            }
            db.Disconnect();
            SetDatabaseForcedWrites(temp, userName, true);
        } catch (...) {
            // The drop can fail, for example when the database was already disconnected above; the
            // file is then deleted directly. The first error is the one passed on.
            try {
                db.DropDatabase();
            } catch (...) {
                db.Disconnect();
                std::remove(temp.c_str());
            }
            throw;
        }
    }
    // Runs after the database object is gone. Both names are in the same directory, so the rename
    // replaces an existing file in one step.
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        throw Exception(Format("Can't rename \"%s\" to \"%s\".", temp.c_str(), path.c_str()));
}
