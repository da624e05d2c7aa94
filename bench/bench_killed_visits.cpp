// What each record version a killed transaction left costs the start that takes it out: a
// killed writer (tech_db_killed_writer) stores rows with blobs of 300 bytes in one transaction
// and dies, and the removal (RemoveKilledVersions) reads the file and has the engine visit each
// of its rows by its key. Anchor, in the same run: the engine fetching as many committed rows of
// the same shape by their keys. Prints the visits' time a row, the anchor's, their ratio, and
// the file's read beside them. bench_killed_visits [rows, 100000] [page size, 8192] [runs, 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tech/core/Exceptions.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBKilledVersions.h"
#include "tech/db/DBQuery.h"
#include "testing/TempDir.h"

namespace {

std::vector<std::string> Params(const std::string& path)
{
    return {"DBPath=" + path, "DBUserName=OXEL"};
}

void CreateKilledTable(const std::string& path, int pageSize)
{
    TDBDatabase db;
    db.SetDatabaseName(path);
    db.SetUserName("OXEL");
    TDBCreateOptions options;
    options.pageSize = pageSize;
    options.forcedWrites = true;  // as the program's
    db.CreateDatabase(options);
    TDBTransaction t(db);
    t.Start();
    t.ExecuteImmediate("CREATE TABLE KILLED_ROWS (ID INTEGER NOT NULL PRIMARY KEY, B BLOB)");
    t.Commit();
}

// Committed rows of the killed writer's shape, and the time the engine takes to fetch each by
// its key once they are on the disk (a fresh attachment, as the removal's).
double CommittedFetchMs(const std::string& path, int pageSize, int rows)
{
    CreateKilledTable(path, pageSize);
    {
        TDBConnection c(nullptr, "", Params(path), false);
        c.StartTransaction();
        auto insert = c.NewQuery();
        insert->SetSQL("INSERT INTO KILLED_ROWS (ID, B) VALUES (:ID, :B)");
        for (int i = 1; i <= rows; ++i) {
            insert->Param("ID").SetInt32(i);
            insert->Param("B").SetBlob("dying " + std::to_string(i) + std::string(300, '.'));
            insert->ExecSQL();
        }
        insert.reset();
        c.Commit();
    }
    std::vector<std::string> keys;
    {
        TDBConnection c(nullptr, "", Params(path), false);
        c.StartTransaction();
        auto all = c.NewQuery();
        all->SetSQL("SELECT RDB$DB_KEY FROM KILLED_ROWS");
        for (all->Open(); !all->Eof(); all->Next())
            keys.push_back(all->Field(0).AsString());
        all.reset();
        c.Commit();
    }
    std::sort(keys.begin(), keys.end());
    TDBConnection c(nullptr, "", Params(path), false,
                    {TDBIsolation::ReadCommitted, false, true, 0});
    c.Open();
    const auto started = std::chrono::steady_clock::now();
    c.Transaction().Start();
    auto visit = c.NewQuery();
    visit->SetSQL("SELECT 1 FROM KILLED_ROWS WHERE RDB$DB_KEY = :K");
    for (const std::string& key : keys) {
        visit->Param("K").SetBlob(key);
        visit->Open();
        visit->Close();
    }
    visit.reset();
    c.Transaction().Commit();
    c.Database().Disconnect();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int pageSize = argc > 2 ? std::atoi(argv[2]) : 8192;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string writer = OX_KILLED_WRITER;
    std::vector<double> visitsPerRow, anchorPerRow, readMs, ratios;
    try {
        for (int run = 0; run < runs; ++run) {
            TTempDir dir;
            const std::string killed = dir.File("killed.fdb");
            CreateKilledTable(killed, pageSize);
            TFastMemoryStream input, output;
            if (ExecuteWithPipes(writer, {killed, std::to_string(rows)}, input, output, -1) != 0)
                throw Exception("the killed writer did not die as told: " + output.ToString());
            const TKilledVersionsRemoval removal = RemoveKilledVersions(killed, Params(killed));
            const double anchor = CommittedFetchMs(dir.File("committed.fdb"), pageSize, rows);
            const double visits = static_cast<double>(removal.Visits.count());
            const double n = std::max<double>(1, static_cast<double>(removal.Visited));
            visitsPerRow.push_back(visits * 1000 / n);
            anchorPerRow.push_back(anchor * 1000 / rows);
            readMs.push_back(static_cast<double>(removal.Found.ReadTook.count()));
            ratios.push_back(visits / anchor);
            std::printf("run %d: %zu rows visited in %.0f ms (%.1f us a row); committed rows "
                        "fetched by key %.0f ms (%.1f us a row); ratio %.2f; the file's read "
                        "%.0f ms (%.0f MiB)\n",
                        run + 1, removal.Visited, visits, visitsPerRow.back(), anchor,
                        anchorPerRow.back(), ratios.back(), readMs.back(),
                        static_cast<double>(removal.Found.BytesRead) / 1048576.0);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("median of %d, %d rows of a killed transaction, pages of %d bytes: %.1f us a row "
                "visited against %.1f us a committed row fetched by key (ratio %.2f); the "
                "file's read %.0f ms\n",
                runs, rows, pageSize, Median(visitsPerRow), Median(anchorPerRow), Median(ratios),
                Median(readMs));
    return 0;
}
