#pragma once
// Prepared statements with typed parameters and typed column reads. Parameters are written
// ":NAME" in the SQL text (a name may occur several times) or "?" (addressed by position);
// values always travel apart from the SQL text. Values stay set between executions.
// Statements with procedure bodies (their ":variables" are no parameters) run through
// TDBTransaction::ExecuteImmediate.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

class TDBDatabase;
class TDBTransaction;
class TDBQuery;

class TDBParam {
public:
    explicit TDBParam(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }

    void SetNull() { kind_ = Kind::Null; }
    void SetInt32(int32_t value);
    void SetInt64(int64_t value);
    void SetDouble(double value);
    void SetString(std::string value);  // UTF-8 text; a BLOB parameter receives it as a blob
    void SetBlob(std::string bytes);    // binary data, written as a blob
    void SetDateTime(double value);     // TDateTime: days since 1899-12-30, local time
    void Clear() { kind_ = Kind::Unassigned; }

    bool IsNull() const { return kind_ == Kind::Null; }
    bool Assigned() const { return kind_ != Kind::Unassigned; }

private:
    friend class TDBQuery;
    enum class Kind { Unassigned, Null, Int32, Int64, Double, String, Blob, DateTime };
    std::string name_;
    Kind kind_ = Kind::Unassigned;
    int64_t int_ = 0;
    double double_ = 0;
    std::string text_;
};

// A column of the current row. A NULL value reads as 0, 0.0 or the empty string.
class TDBField {
public:
    const std::string& Name() const { return name_; }
    bool IsNull() const;
    int32_t AsInt32() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    std::string AsString() const;  // text (CHAR without its trailing blanks), numbers, blobs
    std::string AsBlob() const { return AsString(); }
    double AsDateTime() const;
    // A blob column's identity in its table, 0 for NULL: two rows never share one (checks of
    // a file that a killed engine left).
    uint64_t BlobId() const;

private:
    friend class TDBQuery;
    TDBField(const TDBQuery* query, unsigned index, std::string name)
        : query_(query), index_(index), name_(std::move(name))
    {}
    const unsigned char* Data() const;
    [[noreturn]] void Unconvertible(const char* target) const;

    const TDBQuery* query_;
    unsigned index_;
    std::string name_;
};

class TDBQuery {
public:
    TDBQuery(TDBDatabase& database, TDBTransaction& transaction);
    virtual ~TDBQuery();
    TDBQuery(const TDBQuery&) = delete;
    TDBQuery& operator=(const TDBQuery&) = delete;

    // Sets the statement text; the parameters are taken from it (values are lost).
    void SetSQL(std::string sql);
    const std::string& SQL() const { return sql_; }

    // Prepares now; executing prepares on demand. Needs an active transaction.
    void Prepare();
    void Unprepare();
    bool Prepared() const { return statement_ != nullptr; }

    int ParamCount() const { return static_cast<int>(params_.size()); }
    TDBParam& Param(int index);
    TDBParam& Param(const std::string& name);  // names compare without regard to case
    bool HasParam(const std::string& name) const;
    void ClearParams();

    // A statement with a result set: opens it and moves to the first row.
    void Open();
    bool Eof() const { return eof_; }
    void Next();
    void Close();

    // Any other statement. A single output row (EXECUTE PROCEDURE, RETURNING) becomes the
    // current row. Returns the number of rows inserted, updated or deleted.
    uint64_t ExecSQL();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const TDBField& Field(int index) const;
    const TDBField& Field(const std::string& name) const;  // raises when unknown
    const TDBField* FindField(const std::string& name) const;

    // How often the input message was described since the statement was prepared: once for
    // the first execution, again only after a parameter changed its type or outgrew its room.
    unsigned InputDescriptions() const { return inputDescriptions_; }

    // The optimizer's plan of the prepared statement.
    std::string Plan();

    TDBTransaction& Transaction() const { return *transaction_; }

protected:
    // Gives the positional parameters their names (stored procedures).
    void NameParams(const std::vector<std::string>& names);

private:
    friend class TDBField;
    friend class TDBDatabase;
    struct TColumn {
        unsigned type = 0;
        int subType = 0;
        int scale = 0;
        unsigned length = 0;
        unsigned charSet = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
    };
    void CheckUsable() const;
    // The input message is described once for the parameters' types and described again only
    // when a value no longer fits it (another type, a longer text); each execution fills it.
    TColumn WantedInput(unsigned position) const;
    static bool FitsInput(const TColumn& slot, const TColumn& wanted);
    void DescribeInput();
    void FillInput();
    void WriteBlob(const std::string& bytes, unsigned char* id);
    void SetupOutput();
    std::string ReadBlob(const unsigned char* id) const;

    TDBDatabase* database_;
    TDBTransaction* transaction_;
    std::string sql_;
    std::string preparedSql_;  // with "?" in place of the names
    std::vector<std::unique_ptr<TDBParam>> params_;
    std::vector<TDBParam*> positions_;  // the parameter at each "?"

    Firebird::IStatement* statement_ = nullptr;
    unsigned statementFlags_ = 0;
    Firebird::IResultSet* cursor_ = nullptr;
    std::vector<TColumn> inDescribed_;  // the parameters as the statement describes them
    Firebird::IMessageMetadata* inMeta_ = nullptr;  // the message as we send it
    std::vector<TColumn> inSlots_;                  // its layout, one per "?"
    std::vector<unsigned char> inBuffer_;
    unsigned inputDescriptions_ = 0;
    Firebird::IMessageMetadata* outMeta_ = nullptr;
    std::vector<unsigned char> row_;
    std::vector<TColumn> columns_;
    std::vector<TDBField> fields_;
    bool hasRow_ = false;
    bool eof_ = true;
    uint64_t rowsAffected_ = 0;
};

// An executable stored procedure: its input parameters carry the procedure's parameter
// names, its outputs are the fields after ExecProc.
class TDBStoredProc : public TDBQuery {
public:
    // Reads the parameter list and prepares "EXECUTE PROCEDURE"; needs an active transaction.
    TDBStoredProc(TDBDatabase& database, TDBTransaction& transaction, const std::string& name);
    const std::string& ProcedureName() const { return name_; }
    void ExecProc() { ExecSQL(); }

private:
    std::string name_;
};

// Whether the text is a plain SQL identifier (letters, digits, "_" and "$", a letter first)
// that may be written into a statement as it stands.
bool IsSqlIdentifier(const std::string& name);

// Replaces ":NAME" parameters outside literals and comments by "?", listing the names in
// order; "?" stays and is listed as an empty name.
std::string TranslateSqlParams(const std::string& sql, std::vector<std::string>& names);
