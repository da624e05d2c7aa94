#include "tech/db/DBKilledVersions.h"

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

TKilledVersionsRemoval RemoveKilledVersions(const std::vector<std::string>& params)
{
    const auto started = std::chrono::steady_clock::now();
    TKilledVersionsRemoval removal;
    // Read-only read committed: it numbers no transaction in the header and waits for nothing.
    TDBConnection connection(nullptr, "", params, false,
                             {TDBIsolation::ReadCommitted, false, true, 0});
    // The reader itself takes every dead version out, none is left to a background thread
    // that the detach would stop.
    connection.Database().SetEngineConfig("GCPolicy=cooperative\n");
    connection.Open();  // a file the engine can't open says so in the engine's words
    try {
        connection.Transaction().Start();
        std::vector<std::string> tables;
        {
            auto q = connection.NewQuery();
            q->SetSQL("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS "
                      "NULL AND RDB$EXTERNAL_FILE IS NULL AND COALESCE(RDB$RELATION_TYPE, 0) = 0 "
                      "ORDER BY RDB$RELATION_ID");
            for (q->Open(); !q->Eof(); q->Next())
                tables.push_back(q->Field(0).AsString());
        }
        for (const std::string& table : tables) {
            auto count = connection.NewQuery();
            count->SetSQL("SELECT COUNT(*) FROM " + QuotedName(table));
            count->Open();
            ++removal.Tables;
        }
        connection.Transaction().Commit();
        // The last detach writes the engine's cache out.
        connection.Database().Disconnect();
    } catch (const EDatabaseError& e) {
        throw EDatabaseError(Format("The record versions a killed program left in the database "
                                    "\"%s\" can't be removed: %s",
                                    connection.DatabaseName().c_str(), e.what()),
                             e.Codes());
    }
    removal.Took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return removal;
}
