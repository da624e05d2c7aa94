#include "tech/db/DBKilledVersions.h"

#include <algorithm>
#include <map>

#include "tech/core/Exceptions.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"

namespace {

std::string QuotedName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

}  // namespace

TKilledVersionsRemoval RemoveKilledVersions(const std::string& file,
                                            const std::vector<std::string>& params)
{
    const auto started = std::chrono::steady_clock::now();
    TKilledVersionsRemoval removal;
    removal.Found = FindKilledRecords(file);
    if (!removal.Found.Done)
        throw Exception(Format("The record versions a killed program may have left in the "
                               "database \"%s\" can't be told: %s.",
                               file.c_str(), removal.Found.Why.c_str()));
    std::map<uint16_t, std::vector<TKilledRecord>> byTable;
    for (const TKilledRecord& record : removal.Found.Records)
        byTable[record.Relation].push_back(record);
    if (!byTable.empty()) {
        // Read-only read committed: it numbers no transaction in the header and waits for
        // nothing.
        TDBConnection connection(nullptr, "", params, false,
                                 {TDBIsolation::ReadCommitted, false, true, 0});
        // The reader itself takes every dead version out, none is left to a background thread
        // that the detach would stop.
        connection.Database().SetEngineConfig("GCPolicy=cooperative\n");
        connection.Open();  // a file the engine can't open says so in the engine's words
        try {
            connection.Transaction().Start();
            auto name = connection.NewQuery();
            name->SetSQL("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                         "RDB$RELATION_ID = :ID AND RDB$VIEW_BLR IS NULL");
            for (auto& [relation, records] : byTable) {
                name->Param("ID").SetInt32(relation);
                name->Open();
                const std::string table = name->Eof() ? std::string() : name->Field(0).AsString();
                name->Close();
                if (table.empty())
                    continue;  // a page of a table gone: no read reaches it
                // The engine meets a dead version where it fetches the record by its key, and
                // takes it out there; in the pages' order, each page once from the disk.
                std::sort(records.begin(), records.end(),
                          [](const TKilledRecord& a, const TKilledRecord& b) {
                              return a.Page != b.Page ? a.Page < b.Page : a.Line < b.Line;
                          });
                auto visit = connection.NewQuery();
                visit->SetSQL("SELECT 1 FROM " + QuotedName(table) + " WHERE RDB$DB_KEY = :K");
                for (const TKilledRecord& record : records) {
                    visit->Param("K").SetBlob(RecordKey(removal.Found.PageSize, record));
                    visit->Open();
                    visit->Close();
                    ++removal.Visited;
                }
                ++removal.Tables;
            }
            connection.Transaction().Commit();
            // The last detach writes the engine's cache out.
            connection.Database().Disconnect();
        } catch (const EDatabaseError& e) {
            throw EDatabaseError(Format("The record versions a killed program left in the "
                                        "database \"%s\" can't be removed: %s",
                                        connection.DatabaseName().c_str(), e.what()),
                                 e.Codes());
        }
    }
    removal.Took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return removal;
}
