#pragma once
// A database file as a kill amid work leaves it, and the check that new blobs stay their own
// rows'. The killed writer (tech_db_killed_writer, a child process of its own) stores rows with
// blobs in KILLED_ROWS in a transaction that dies while a row beside them commits; the table's
// pointer page is then cut back to its first two entries, a page of blobs and the page of the
// rows, as in the files the kill test kept: the dying rows name blobs on pages the pointer page
// does not name. In those files the pointer page also marked the rows' page empty, which no
// read of the table visits. For the tests of the database layer and of the program's start,
// which link the database library.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tech/core/FileUtils.h"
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

enum class TKilledRowsPage { Named, MarkedEmpty };

// The table, its pointer page and the dying transaction.
struct TKilledFile {
    uint16_t Relation = 0;
    std::streamoff PointerPage = -1;
    uint32_t Dying = 0;
};

// The records of the file's pages, each as its page, its table and its transaction (blobs,
// older versions and parts of records left out).
template <typename F>
void ForEachKilledFileRecord(const std::string& path, F f)
{
    const std::string bytes = ReadFileAtMost(path, int64_t{1} << 32, "The file is too large.");
    uint16_t pageSize = 0;
    std::memcpy(&pageSize, bytes.data() + 16, 2);
    for (size_t at = 0; pageSize > 0 && at + pageSize <= bytes.size(); at += pageSize) {
        const char* page = bytes.data() + at;
        if (page[0] != 5)
            continue;
        uint16_t relation = 0, slots = 0;
        std::memcpy(&relation, page + 20, 2);
        std::memcpy(&slots, page + 22, 2);
        for (size_t i = 0; i < slots && 24 + 4 * i + 4 <= pageSize; ++i) {
            uint16_t offset = 0, length = 0, flags = 0;
            std::memcpy(&offset, page + 24 + 4 * i, 2);
            std::memcpy(&length, page + 26 + 4 * i, 2);
            if (offset == 0 || length < 13 || offset + length > pageSize)
                continue;
            std::memcpy(&flags, page + offset + 10, 2);
            if (flags & (1 | 2 | 4 | 16))
                continue;
            uint32_t transaction = 0;
            std::memcpy(&transaction, page + offset, 4);
            f(at / pageSize, relation, transaction);
        }
    }
}

// Adds the table to the database path (synchronous writes, as the program's), runs the writer
// and cuts the pointer page; fails the test when the file does not come out so.
inline void LeaveKilledWrites(const std::string& writer, const std::string& path,
                              TKilledRowsPage rowsPage = TKilledRowsPage::Named,
                              TKilledFile* made = nullptr)
{
    TKilledFile killed;
    uint16_t& relation = killed.Relation;
    SetDatabaseForcedWrites(path, "OXEL", true);
    {
        TDBConnection c(nullptr, "", KilledFileParams(path), false);
        c.StartTransaction();
        c.Transaction().ExecuteImmediate(
            "CREATE TABLE KILLED_ROWS (ID INTEGER NOT NULL PRIMARY KEY, B BLOB)");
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
    // The dying transaction stored all but one of the table's rows.
    std::map<uint32_t, int> rows;
    ForEachKilledFileRecord(path, [&](size_t, uint16_t owner, uint32_t transaction) {
        if (owner == relation)
            ++rows[transaction];
    });
    for (const auto& [transaction, count] : rows)
        if (count == kKilledRows)
            killed.Dying = transaction;
    ASSERT_NE(killed.Dying, 0u) << "no transaction left the writer's rows";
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
        if (rowsPage == TKilledRowsPage::MarkedEmpty) {
            // The second entry's marks: a byte each past the room for the pages' numbers.
            const size_t marks = 32 + 4 * ((pageSize - 32) * 8 / 40);
            file.seekp(at + static_cast<std::streamoff>(marks) + 1);
            file.put(16);
        }
        killed.PointerPage = at / pageSize;
        if (made)
            *made = killed;
        return;
    }
    FAIL() << "the table has no pointer page";
}

inline std::string NewRowBlob(int id)
{
    return "new " + std::to_string(id) + std::string(300, '.');
}

// What a program does next: new rows with blobs, committed, then a look for each dying row by
// its key (a student who comes back) and a read of every row, which take out the dying rows
// nothing took out before. The new rows whose blob reads back as another's or not at all, with
// what was read.
inline std::vector<std::string> NewRowsThatLoseTheirBlobs(const std::string& path)
{
    constexpr int kFirst = 100000;
    constexpr int kRows = 300;
    TDBConnection c(nullptr, "", KilledFileParams(path), false);
    // What the engine's own thread does some time later, done by the readers at once.
    c.Database().SetEngineConfig("GCPolicy=cooperative\n");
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
        auto one = c.NewQuery();
        one->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS WHERE ID = :ID");
        for (int id = 1; id <= kKilledRows; ++id) {
            one->Param("ID").SetInt32(id);
            one->Open();
            one->Close();
        }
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

// The dying transaction's rows still on the pages the table's pointer page names (none once it
// was taken out; those of pages it does not name no read reaches).
inline int KilledRowsLeft(const std::string& path, const TKilledFile& killed)
{
    const std::string bytes = ReadFileAtMost(path, int64_t{1} << 32, "The file is too large.");
    uint16_t pageSize = 0, count = 0;
    std::memcpy(&pageSize, bytes.data() + 16, 2);
    const char* pointer = bytes.data() + killed.PointerPage * pageSize;
    std::memcpy(&count, pointer + 24, 2);
    std::set<size_t> named;
    for (size_t i = 0; i < count; ++i) {
        uint32_t page = 0;
        std::memcpy(&page, pointer + 32 + 4 * i, 4);
        named.insert(page);
    }
    int left = 0;
    ForEachKilledFileRecord(path, [&](size_t page, uint16_t owner, uint32_t transaction) {
        left += owner == killed.Relation && transaction == killed.Dying && named.count(page);
    });
    return left;
}
