#pragma once
// The record versions of transactions a killed engine left in a database, taken out before
// anything else works on it. The engine writes a page for one transaction's commit with the rows
// of others on it, and may write a row before the page that makes its new blob's number
// reachable (the blob's data page named by no pointer page yet, or not written at all): a killed
// transaction's row then names a blob number that is free in the file. Left there, the number
// goes to a new blob, and the garbage collection of the dead row deletes that blob: a student's
// answer or question lost, or another's blob read in its place. Taken out first, the dead row's
// blob is found where it was written, or not at all.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tech/db/DBKilledRecords.h"

struct TKilledVersionsRemoval {
    TKilledRecordsFound Found;  // what the file showed, read without the engine
    int Tables = 0;             // the tables whose records the engine was sent to
    size_t Visited = 0;         // the records it was sent to
    std::chrono::milliseconds Took{0};
    std::chrono::milliseconds Visits{0};  // the engine's part of it
    // Another engine opened the file between the read and this process's engine: nothing was
    // visited, and what the read found may not be all.
    bool Intruded = false;
    // The file as the removal let go of it: the read's stamp, with the number of the last
    // attachment this process's engine made where it opened the file.
    TDatabaseStamp Left;
};

// What an operator does about the database file, a sentence or two for the message that ends
// the start: the commands name the file, the database user and the user this program runs as.
std::string FileRemedyText(TFileRemedy remedy, const std::string& file,
                           const std::string& databaseUser);

// Finds the record versions of the local database file that may be a killed engine's
// (FindKilledRecords: the file read once, its pointer pages mended first; note gets each line
// for the log as it comes, whatever follows) and has the engine visit each by its key in an
// attachment of its own (the first of this process, [Database] lines params, its garbage
// collection done by the reader), so that it takes out every version of a dead transaction
// among them; the whole work is on the disk when it returns. Where another engine opened the
// file after the read (TDatabaseHold::OthersSince), nothing is visited and Intruded tells. Raises
// Exception when the file could not tell them all (what kept it and what to do), and the
// engine's error when it fails, after the words that name the database and what failed and with
// what to do.
// read, when given, is called once the file was read, before the engine opens it.
TKilledVersionsRemoval
RemoveKilledVersions(const std::string& file, const std::vector<std::string>& params,
                     const std::function<void(const std::string&)>& note = {},
                     const std::function<void()>& read = {});

// The message of a start that cannot tell the record versions a killed engine may have left in
// the file: why, and what to do (the [Database] lines params name the database user).
std::string CannotTellKilledVersions(const std::string& file, const std::string& why,
                                     TFileRemedy remedy, const std::vector<std::string>& params);
// The message of a start that does not serve the file for what it is (no killed program's
// doing): why, and what to do.
std::string CannotServeDatabase(const std::string& file, const std::string& why, TFileRemedy remedy,
                                const std::vector<std::string>& params);
