#pragma once
// A database file as a kill amid work leaves it, and the check that new blobs stay their own
// rows'. The table KILLED_ROWS gets committed rows that fill its first pointer page, each on a
// data page of its own; then the killed writer (tech_db_killed_writer, a child process of its
// own) stores rows with blobs in a transaction that dies while a row beside them commits. The
// table's last pointer page (its second or later) is then cut back to the last page of dying rows
// that pages of their blobs follow, as in the files the kill test kept: those rows name blobs on
// pages the pointer page does not name. In those files the pointer page also marked the rows'
// page empty, which no read of the table visits. For the tests of the database layer and of the
// program's start, which link the database library.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"
#include "tech/db/DBPageLayout.h"
#include "tech/db/DBQuery.h"

inline constexpr int kKilledRows = 300;

inline std::vector<std::string> KilledFileParams(const std::string& path)
{
    return {"DBPath=" + path, "DBUserName=OXEL"};
}

enum class TKilledRowsPage { Named, MarkedEmpty };

// The table, the pointer page cut and the dying transaction.
struct TKilledFile {
    uint16_t Relation = 0;
    std::streamoff PointerPage = -1;
    uint32_t PointerSequence = 0;
    uint32_t Dying = 0;
    uint32_t RowsPage = 0;        // the last page of dying rows the pointer page names
    bool CommittedNamed = false;  // whether the pointer page names the committed row's page
    int FirstId = 1;              // the dying rows' first number, the committed row's one less
};

inline size_t KilledFilePageSize(const std::string& bytes)
{
    uint16_t pageSize = 0;
    if (bytes.size() >= 18)
        std::memcpy(&pageSize, bytes.data() + 16, 2);
    return pageSize;
}

// The records of the file's pages, each as its page, its table, its transaction and whether it
// is a blob (older versions and parts of records left out).
template <typename F>
void ForEachKilledFileRecord(const std::string& bytes, F f)
{
    const size_t pageSize = KilledFilePageSize(bytes);
    for (size_t at = 0; pageSize > 0 && at + pageSize <= bytes.size(); at += pageSize) {
        const auto* page = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        if (page[0] != Ods::kDataPage)
            continue;
        const auto relation = Ods::Get<uint16_t>(page, Ods::kDataRelationAt);
        Ods::ForEachLine(
            page, pageSize,
            [&](size_t, const unsigned char* record, size_t length, uint16_t flags) {
                if (flags & (Ods::kRecordDeleted | Ods::kRecordChained | Ods::kRecordFragment))
                    return;
                if (flags & Ods::kRecordBlob)
                    f(at / pageSize, relation, 0u, true);
                else
                    f(at / pageSize, relation,
                      static_cast<uint32_t>(Ods::RecordTransaction(record, length, flags)), false);
            });
    }
}

inline std::string KilledFileBytes(const std::string& path)
{
    return ReadFileAtMost(path, int64_t{1} << 34, "The file is too large.");
}

// Adds the table to the database path and fills its first pointer page with committed rows
// (numbered below 0), each on a data page of its own.
inline void AddKilledTable(const std::string& path)
{
    const size_t pageSize = KilledFilePageSize(KilledFileBytes(path));
    const std::optional<TPageLayout> layout = TPageLayout::Of(pageSize);
    ASSERT_TRUE(layout.has_value()) << "a page size the engine does not make: " << pageSize;
    SetDatabaseForcedWrites(path, "OXEL", false);
    TDBConnection c(nullptr, "", KilledFileParams(path), false);
    c.StartTransaction();
    c.Transaction().ExecuteImmediate("CREATE TABLE KILLED_ROWS (ID INTEGER NOT NULL PRIMARY KEY, "
                                     "B BLOB, F VARCHAR(12000) CHARACTER SET OCTETS)");
    c.Commit();
    // No runs of a byte for the engine to pack: each row takes more than half a page.
    c.StartTransaction();
    c.Transaction().ExecuteImmediate(
        Format("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %zu) DO BEGIN INSERT "
               "INTO KILLED_ROWS (ID, F) VALUES (-:I, RPAD('', %zu, 'ab')); I = I + 1; END END",
               layout->DataPagesPerPointer + Ods::kPagesInExtent, pageSize * 6 / 10));
    c.Commit();
}

// The table's number in the database path, none while it has no such table.
inline std::optional<uint16_t> KilledTableRelation(const std::string& path)
{
    TDBConnection c(nullptr, "", KilledFileParams(path), false);
    c.StartTransaction();
    auto q = c.NewQuery();
    q->SetSQL("SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'KILLED_ROWS'");
    q->Open();
    std::optional<uint16_t> relation;
    if (!q->Eof())
        relation = static_cast<uint16_t>(q->Field(0).AsInt32());
    q.reset();
    c.Commit();
    return relation;
}

// What a run of the writer did: whether it died as told (not when it could not open the file),
// and the table's number.
struct TKilledWriterRun {
    bool Died = false;
    uint16_t Relation = 0;
};

// Runs the writer on the database path (synchronous writes, as the program's), its dying rows
// numbered from firstId, adding the table first when it has none. Nothing of this process opens
// the file after the writer: it would mark the writer's transaction dead.
inline void RunKilledWriter(const std::string& writer, const std::string& path,
                            TKilledWriterRun& run, int firstId = 1)
{
    run = {};
    std::optional<uint16_t> table = KilledTableRelation(path);
    if (!table) {
        ASSERT_NO_FATAL_FAILURE(AddKilledTable(path));
        table = KilledTableRelation(path);
        ASSERT_TRUE(table.has_value());
    }
    run.Relation = *table;
    SetDatabaseForcedWrites(path, "OXEL", true);
    TFastMemoryStream input, output;
    run.Died =
        ExecuteWithPipes(writer, {path, std::to_string(kKilledRows), std::to_string(firstId)},
                         input, output, 120000) == 0;
}

// Cuts the last pointer page of the table (the writer's run's) as the kill leaves it, once the
// writer's rows are in the file; fails the test when the file does not come out so.
inline void CutKilledWrites(const std::string& path, const TKilledWriterRun& run,
                            TKilledRowsPage rowsPage = TKilledRowsPage::Named,
                            TKilledFile* made = nullptr, int firstId = 1)
{
    TKilledFile killed;
    killed.FirstId = firstId;
    uint16_t& relation = killed.Relation;
    relation = run.Relation;
    const std::string bytes = KilledFileBytes(path);
    const size_t pageSize = KilledFilePageSize(bytes);
    const std::optional<TPageLayout> layout = TPageLayout::Of(pageSize);
    ASSERT_TRUE(layout.has_value());
    // The dying transaction stored all the table's rows but the committed one; what each page
    // holds of the table: dying rows, blobs.
    std::map<uint32_t, int> rows;
    std::map<uint32_t, size_t> pageOf;
    std::map<size_t, std::pair<int, int>> held;
    ForEachKilledFileRecord(bytes,
                            [&](size_t page, uint16_t owner, uint32_t transaction, bool blob) {
                                if (owner != relation)
                                    return;
                                if (blob) {
                                    ++held[page].second;
                                } else {
                                    ++rows[transaction];
                                    pageOf[transaction] = page;
                                }
                            });
    std::optional<size_t> committedPage;
    for (const auto& [transaction, count] : rows) {
        if (count == kKilledRows)
            killed.Dying = transaction;
        if (count == 1)
            committedPage = pageOf[transaction];
    }
    ASSERT_NE(killed.Dying, 0u) << "no transaction left the writer's rows";
    ASSERT_TRUE(committedPage.has_value()) << "the row beside them is not in the file";
    ForEachKilledFileRecord(
        bytes, [&](size_t page, uint16_t owner, uint32_t transaction, bool blob) {
            held[page].first += owner == relation && !blob && transaction == killed.Dying;
        });
    // The table's last pointer page: the dying rows' pages.
    std::vector<char> page(pageSize);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::streamoff last = -1;
    for (std::streamoff at = 0; file.read(page.data(), static_cast<std::streamsize>(pageSize));
         at += static_cast<std::streamoff>(pageSize)) {
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        if (p[0] == Ods::kPointerPage &&
            Ods::Get<uint16_t>(p, Ods::kPointerRelationAt) == relation &&
            Ods::Get<uint32_t>(p, Ods::kPointerNextAt) == 0)
            last = at;
    }
    ASSERT_GE(last, 0) << "the table has no pointer page";
    file.clear();
    file.seekg(last);
    ASSERT_TRUE(file.read(page.data(), static_cast<std::streamsize>(pageSize)));
    const auto* p = reinterpret_cast<const unsigned char*>(page.data());
    killed.PointerSequence = Ods::Get<uint32_t>(p, Ods::kPointerSequenceAt);
    ASSERT_GT(killed.PointerSequence, 0u) << "the dying rows lie on the table's first pointer page";
    // Cut past the last page of dying rows that has pages of their blobs after it: those rows
    // name blobs on pages the pointer page no longer names.
    const size_t count = Ods::Get<uint16_t>(p, Ods::kPointerCountAt);
    const auto named = [&](size_t slot) {
        return held[Ods::Get<uint32_t>(p, Ods::kPointerPagesAt + 4 * slot)];
    };
    std::optional<size_t> cutAt;
    bool blobsPast = false;
    for (size_t slot = count; slot-- > 0;) {
        if (blobsPast && named(slot).first > 0) {
            cutAt = slot;
            break;
        }
        blobsPast |= named(slot).second > 0;
    }
    ASSERT_TRUE(cutAt.has_value()) << "the dying rows' blobs took no page past their rows'";
    const auto cut = static_cast<uint16_t>(*cutAt + 1);
    file.seekp(last + static_cast<std::streamoff>(Ods::kPointerCountAt));
    file.write(reinterpret_cast<const char*>(&cut), sizeof cut);
    if (rowsPage == TKilledRowsPage::MarkedEmpty) {
        file.seekp(last + static_cast<std::streamoff>(layout->PointerMarkAt(*cutAt)));
        file.put(static_cast<char>(Ods::kMarkEmpty));
    }
    ASSERT_TRUE(file.flush()) << "the pointer page could not be cut";
    killed.PointerPage = last / static_cast<std::streamoff>(pageSize);
    killed.RowsPage = Ods::Get<uint32_t>(p, Ods::kPointerPagesAt + 4 * *cutAt);
    for (size_t slot = 0; slot <= *cutAt; ++slot)
        killed.CommittedNamed |=
            Ods::Get<uint32_t>(p, Ods::kPointerPagesAt + 4 * slot) == *committedPage;
    if (made)
        *made = killed;
}

// The writer run on the database path and its pointer page cut.
inline void LeaveKilledWrites(const std::string& writer, const std::string& path,
                              TKilledRowsPage rowsPage = TKilledRowsPage::Named,
                              TKilledFile* made = nullptr, int firstId = 1)
{
    TKilledWriterRun run;
    ASSERT_NO_FATAL_FAILURE(RunKilledWriter(writer, path, run, firstId));
    ASSERT_TRUE(run.Died) << "the killed writer did not die as told";
    ASSERT_NO_FATAL_FAILURE(CutKilledWrites(path, run, rowsPage, made, firstId));
}

inline std::string NewRowBlob(int id)
{
    return "new " + std::to_string(id) + std::string(300, '.');
}

// The engine's sweep of the file, run by its own tool as a site's operator runs it; the tool's
// output when it fails.
inline std::string SweepKilledFile(const std::string& path)
{
    TFastMemoryStream input, output;
    const int code =
        ExecuteWithPipes("/usr/bin/gfix", {"-sweep", "-user", "OXEL", path}, input, output, 300000);
    return code == 0 ? std::string() : "gfix -sweep: " + output.ToString();
}

// What a program does next: new rows with blobs, committed, then the engine's sweep, a look for
// each dying row by its key (a student who comes back) and a read of every row, which take out
// the dying rows nothing took out before. What went wrong: each new row whose blob reads back as
// another's or not at all, with what was read; the dying rows that read as committed; the
// committed row beside them gone, where the pointer page names its page.
inline std::vector<std::string> FaultsAfterNewRows(const std::string& path,
                                                   const TKilledFile& killed)
{
    constexpr int kFirst = 100000;
    constexpr int kRows = 300;
    {
        TDBConnection c(nullptr, "", KilledFileParams(path), false);
        c.StartTransaction();
        auto insert = c.NewQuery();
        insert->SetSQL("INSERT INTO KILLED_ROWS (ID, B) VALUES (:ID, :B)");
        for (int id = kFirst; id < kFirst + kRows; ++id) {
            insert->Param("ID").SetInt32(id);
            insert->Param("B").SetBlob(NewRowBlob(id));
            insert->ExecSQL();
        }
        insert.reset();
        c.Commit();
    }
    std::vector<std::string> lost;
    if (std::string swept = SweepKilledFile(path); !swept.empty())
        lost.push_back(swept);
    TDBConnection c(nullptr, "", KilledFileParams(path), false);
    // What the engine's own thread does some time later, done by the readers at once.
    c.Database().SetEngineConfig("GCPolicy=cooperative\n");
    c.StartTransaction();
    {
        auto one = c.NewQuery();
        one->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS WHERE ID = :ID");
        for (int id = killed.FirstId; id < killed.FirstId + kKilledRows; ++id) {
            one->Param("ID").SetInt32(id);
            one->Open();
            one->Close();
        }
        auto all = c.NewQuery();
        all->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS");
        all->Open();
    }
    c.Commit();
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
    // A sweep that did not reach them takes the dying rows for committed ones, naming blobs that
    // may be the new rows'.
    auto dying = c.NewQuery();
    dying->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS WHERE ID BETWEEN :FIRST AND :LAST");
    dying->Param("FIRST").SetInt32(killed.FirstId);
    dying->Param("LAST").SetInt32(killed.FirstId + kKilledRows - 1);
    dying->Open();
    if (const int64_t back = dying->Field(0).AsInt64(); back > 0)
        lost.push_back(std::to_string(back) + " rows of the killed transaction read as committed");
    dying.reset();
    auto committed = c.NewQuery();
    committed->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS WHERE ID = :ID");
    committed->Param("ID").SetInt32(killed.FirstId - 1);
    committed->Open();
    if (killed.CommittedNamed && committed->Field(0).AsInt64() != 1)
        lost.push_back("the committed row beside them is gone");
    committed.reset();
    c.Rollback();
    return lost;
}

// Whether the engine's tool, run as an operator runs it (isql-fb), opened the database: an
// engine that opens a file after a kill marks the killed transactions dead.
inline bool EngineToolOpens(const std::string& path)
{
    TFastMemoryStream input, output;
    const std::string statements = "SELECT COUNT(*) FROM RDB$DATABASE;\nQUIT;\n";
    input.WriteBuffer(statements.data(), static_cast<int32_t>(statements.size()));
    input.SetPosition(0);
    return ExecuteWithPipes("/usr/bin/isql-fb", {"-q", "-user", "OXEL", path}, input, output,
                            60000) == 0 &&
           output.ToString().find("Statement failed") == std::string::npos;
}

// The engine's tool, as a server's operator runs it, has the database linger that many seconds
// after its last detach (a setting a file from a server may carry); its output when it fails.
inline std::string SetLingerWithTool(const std::string& path, int seconds)
{
    TFastMemoryStream input, output;
    const std::string statements =
        "ALTER DATABASE SET LINGER TO " + std::to_string(seconds) + ";\nCOMMIT;\nQUIT;\n";
    input.WriteBuffer(statements.data(), static_cast<int32_t>(statements.size()));
    input.SetPosition(0);
    if (ExecuteWithPipes("/usr/bin/isql-fb", {"-q", "-user", "OXEL", path}, input, output, 60000) !=
            0 ||
        !output.ToString().empty())
        return "isql-fb: " + output.ToString();
    return {};
}

// A session of another program's engine that keeps the file open, as the machine's
// configuration has it share files, until it goes (the killed writer with -hold).
class TOtherEngineSession {
public:
    TOtherEngineSession(const std::string& writer, const std::string& path)
        : marker_(path + ".held")
    {
        std::filesystem::remove(marker_);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        input_ = ends[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        std::vector<std::string> words{writer, "-hold", path, marker_};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, writer.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
    }
    ~TOtherEngineSession()
    {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove(marker_);
    }
    TOtherEngineSession(const TOtherEngineSession&) = delete;
    TOtherEngineSession& operator=(const TOtherEngineSession&) = delete;

    // Whether it opened the file: false once it ended without.
    bool Opened()
    {
        while (pid_ > 0 && !std::filesystem::exists(marker_)) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pid_ > 0;
    }

private:
    std::string marker_;
    int input_ = -1;
    pid_t pid_ = -1;
};

// The database path backed up and restored in its place by the engine's tools as a database in
// two files, path holding its first 200 pages and path + ".2" the rest; what failed, else "".
inline std::string SplitIntoTwoFiles(const std::string& path)
{
    const std::string backup = path + ".split.fbk";
    TFastMemoryStream input, output;
    if (ExecuteWithPipes("/usr/bin/gbak", {"-b", "-user", "OXEL", path, backup}, input, output,
                         300000) != 0)
        return "gbak -b: " + output.ToString();
    std::filesystem::remove(path);
    if (ExecuteWithPipes("/usr/bin/gbak", {"-c", "-user", "OXEL", backup, path, "200", path + ".2"},
                         input, output, 300000) != 0)
        return "gbak -c: " + output.ToString();
    std::filesystem::remove(backup);
    return {};
}

// The lines of the engine's full validation of the file (gfix -v -full) that tell of a fault,
// as its tool prints them.
inline std::vector<std::string> KilledFileValidation(const std::string& path)
{
    TFastMemoryStream input, output;
    ExecuteWithPipes("/usr/bin/gfix", {"-v", "-full", "-user", "OXEL", path}, input, output,
                     300000);
    std::vector<std::string> all, lines;
    SplitStr(output.ToString(), U'\n', all);
    for (const std::string& line : all)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The dying transaction's rows still on the pages the table's pointer page names (none once it
// was taken out; those of pages it does not name no read reaches), or on the committed row's page
// alone.
inline int KilledRowsLeft(const std::string& path, const TKilledFile& killed,
                          bool rowsPageOnly = false)
{
    const std::string bytes = KilledFileBytes(path);
    const size_t pageSize = KilledFilePageSize(bytes);
    uint16_t count = 0;
    const char* pointer = bytes.data() + killed.PointerPage * static_cast<std::streamoff>(pageSize);
    std::memcpy(&count, pointer + 24, 2);
    std::set<size_t> named;
    for (size_t i = 0; i < count; ++i) {
        uint32_t page = 0;
        std::memcpy(&page, pointer + 32 + 4 * i, 4);
        named.insert(page);
    }
    int left = 0;
    ForEachKilledFileRecord(bytes, [&](size_t page, uint16_t owner, uint32_t transaction, bool) {
        left += owner == killed.Relation && transaction == killed.Dying && named.count(page) &&
                (!rowsPageOnly || page == killed.RowsPage);
    });
    return left;
}
