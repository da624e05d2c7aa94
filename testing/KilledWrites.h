#pragma once
// A database file as a kill amid work leaves it, and the check that new blobs stay their own
// rows'. The killed writer (tech_db_killed_writer, a child process of its own) stores rows with
// blobs in KILLED_ROWS in a transaction that dies while a row beside them commits; the table's
// pointer page is then cut back to its first two entries, a page of blobs and the page of the
// rows, as in the files the kill test kept: the dying rows name blobs on pages the pointer page
// does not name. For the tests of the database layer and of the program's start, which link
// the database library.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

inline constexpr int kKilledRows = 300;

inline std::vector<std::string> KilledFileParams(const std::string& path)
{
    return {"DBPath=" + path, "DBUserName=OXEL"};
}

// Adds the table to the database path (synchronous writes, as the program's), runs the writer
// and cuts the pointer page; fails the test when the file does not come out so.
inline void LeaveKilledWrites(const std::string& writer, const std::string& path)
{
    uint16_t relation = 0;
    SetDatabaseForcedWrites(path, "OXEL", true);
    {
        TDBConnection c(nullptr, "", KilledFileParams(path), false);
        c.StartTransaction();
        c.Transaction().ExecuteImmediate("CREATE TABLE KILLED_ROWS (ID INTEGER, B BLOB)");
        c.Commit();
        c.StartTransaction();
        auto q = c.NewQuery();
        q->SetSQL("SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = "
                  "'KILLED_ROWS'");
        q->Open();
        relation = static_cast<uint16_t>(q->Field(0).AsInt32());
        q.reset();
        c.Commit();
    }
    TFastMemoryStream input, output;
    ASSERT_EQ(ExecuteWithPipes(writer, {path, std::to_string(kKilledRows)}, input, output, 120000),
              0)
        << "the killed writer did not die as told";
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char header[18] = {};
    ASSERT_TRUE(file.read(header, sizeof header));
    uint16_t pageSize = 0;
    std::memcpy(&pageSize, header + 16, 2);
    std::vector<char> page(pageSize);
    file.seekg(0);
    for (std::streamoff at = 0; file.read(page.data(), pageSize); at += pageSize) {
        uint16_t owner = 0, count = 0;
        std::memcpy(&owner, page.data() + 26, 2);
        std::memcpy(&count, page.data() + 24, 2);
        if (page[0] != 4 || owner != relation)  // pointer pages of the table
            continue;
        ASSERT_GT(count, 2) << "the dying rows' blobs took no page of their own";
        const uint16_t cut = 2;
        file.seekp(at + 24);
        file.write(reinterpret_cast<const char*>(&cut), sizeof cut);
        return;
    }
    FAIL() << "the table has no pointer page";
}

inline std::string NewRowBlob(int id)
{
    return "new " + std::to_string(id) + std::string(300, '.');
}

// What a program does next: new rows with blobs, committed, then a read of every row, which
// takes out the dying rows nothing took out before. The new rows whose blob reads back as
// another's or not at all, with what was read.
inline std::vector<std::string> NewRowsThatLoseTheirBlobs(const std::string& path)
{
    constexpr int kFirst = 100000;
    constexpr int kRows = 300;
    TDBConnection c(nullptr, "", KilledFileParams(path), false);
    c.StartTransaction();
    {
        auto insert = c.NewQuery();
        insert->SetSQL("INSERT INTO KILLED_ROWS (ID, B) VALUES (:ID, :B)");
        for (int id = kFirst; id < kFirst + kRows; ++id) {
            insert->Param("ID").SetInt32(id);
            insert->Param("B").SetBlob(NewRowBlob(id));
            insert->ExecSQL();
        }
    }
    c.Commit();
    c.StartTransaction();
    {
        auto all = c.NewQuery();
        all->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS");
        all->Open();
    }
    c.Commit();
    std::vector<std::string> lost;
    c.StartTransaction();
    auto rows = c.NewQuery();
    rows->SetSQL("SELECT ID, B FROM KILLED_ROWS WHERE ID >= :FIRST ORDER BY ID");
    rows->Param("FIRST").SetInt32(kFirst);
    for (rows->Open(); !rows->Eof(); rows->Next()) {
        const int id = rows->Field(0).AsInt32();
        try {
            if (rows->Field(1).AsBlob() != NewRowBlob(id))
                lost.push_back(std::to_string(id) + ": another's blob");
        } catch (const EDatabaseError& e) {
            lost.push_back(std::to_string(id) + ": " + e.what());
        }
    }
    rows.reset();
    c.Rollback();
    return lost;
}

// The dying transaction's rows that are still there (none once it was taken out).
inline int64_t KilledRowsLeft(const std::string& path)
{
    TDBConnection c(nullptr, "", KilledFileParams(path), false);
    c.StartTransaction();
    auto q = c.NewQuery();
    q->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS WHERE ID BETWEEN 1 AND :LAST");
    q->Param("LAST").SetInt32(kKilledRows);
    q->Open();
    const int64_t left = q->Field(0).AsInt64();
    q.reset();
    c.Rollback();
    return left;
}
