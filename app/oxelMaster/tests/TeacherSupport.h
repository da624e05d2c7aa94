#pragma once
// What the teacher's side of the acceptance tests needs beyond the clients: the supervisor's
// right to assign tests to the groups of the fixed roster.

#include "kernel/Datastore.h"
#include "server/SeedContent.h"
#include "tech/core/Exceptions.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"

// Assigning needs a rule naming whom the caller may assign to: the template grants the
// teachers' role the fixed roster, the supervisor is no teacher, and no client command writes
// such rules yet. The running program's datastore names the database.
inline void AllowSupervisorToAssign()
{
    TDBConnection connection(nullptr, "", Datastore().DatabaseParams(), false);
    connection.StartTransaction();
    {
        auto q = connection.NewQuery();
        q->SetSQL(Format("INSERT INTO TM_SUBJECT_ACL VALUES (%lld, %lld, 'A', 'T')",
                         static_cast<long long>(kFixedRosterSID),
                         static_cast<long long>(kSupervisorUserSID)));
        q->ExecSQL();
    }
    connection.Commit();
}
