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
// among them; the whole work is on the disk when it returns. Raises Exception when the file
// could not tell them all (what kept it and what to do), and the engine's error when it fails,
// after the words that name the database and what failed and with what to do.
TKilledVersionsRemoval
RemoveKilledVersions(const std::string& file, const std::vector<std::string>& params,
                     const std::function<void(const std::string&)>& note = {});
