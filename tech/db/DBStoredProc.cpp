/*
 * Prepares an EXECUTE PROCEDURE statement whose parameters are found in the system tables.
 */
#include "tech/db/DBQuery.h"

#include "tech/core/Exceptions.h"
#include "tech/db/DBUtil.h"

TDBStoredProc::TDBStoredProc(TDBDatabase& database, TDBTransaction& transaction,
                             const std::string& name)
    : TDBQuery(database, transaction), name_(dbutil::AsciiUpper(name))
{
    // The name is pasted into the statement text below, so only a plain identifier may pass.
    if (!IsSqlIdentifier(name_))
        throw Exception(Format("Invalid procedure name \"%s\".", name.c_str()));
    std::vector<std::string> inputs;
    {
        TDBQuery q(database, transaction);
        // Type 0 selects the inputs; their order must match the marks, since NameParams receives
        // them by position.
        q.SetSQL("SELECT RDB$PARAMETER_NAME FROM RDB$PROCEDURE_PARAMETERS "
                 "WHERE RDB$PROCEDURE_NAME = ? AND RDB$PACKAGE_NAME IS NULL "
                 "AND RDB$PARAMETER_TYPE = 0 ORDER BY RDB$PARAMETER_NUMBER");
        q.Param(0).SetString(name_);
        for (q.Open(); !q.Eof(); q.Next())
            inputs.push_back(q.Field(0).AsString());
    }
    std::string sql = "EXECUTE PROCEDURE " + name_;
    // Two inputs give "(?, ?"; without inputs no parentheses are written.
    for (size_t i = 0; i < inputs.size(); ++i)
        sql += i == 0 ? "(?" : ", ?";
    if (!inputs.empty())
        sql += ")";
    SetSQL(sql);
    NameParams(inputs);
    Prepare();
}
