/*
 * Runs SQL statements against a Firebird attachment with typed parameters and rows read into a
 * buffer. SetSQL turns the text into "?" form and lists which parameter stands at each "?";
 * Prepare then makes the statement and lays out its output row. Each execution goes through
 * DescribeInput, which settles the layout of the input message, and FillInput, which writes the
 * values into it, in that order. Open leaves a cursor that Next advances, while ExecSQL runs the
 * statement at once; both put their output into the same row buffer. Calls to the client library
 * report through the database's one status object, so it is checked before a result is relied on.
 */
#include "tech/db/DBQuery.h"

#include "tech/db/DBDatabase.h"
#include "tech/db/DBError.h"
#include "tech/db/DBUtil.h"
#include "tech/db/FbApi.h"

#include <algorithm>
#include <bit>
#include <memory>

using dbutil::AsciiUpper;
using dbutil::kCharsetOctets;
using dbutil::kCharsetUtf8;
using dbutil::Load;
using dbutil::Pow10;
using dbutil::SameName;
using dbutil::Store;
using fbapi::TRef;
using fbapi::TStatus;

namespace {

// Counted in bytes of the UTF-8 text, not in characters. Two bytes of length go before the text in
// the message.
constexpr size_t kMaxVarchar = 32765;  // bytes of a VARCHAR parameter
constexpr size_t kInlineBlob = 4096;   // longest blob parameter sent as text
constexpr unsigned kSegment = 65535;   // blob segment size
constexpr unsigned kSmallSegment = 4096;

}  // namespace

// The setters only record a kind and a value; nothing reaches the engine before FillInput. A
// change of kind between executions is allowed but can make DescribeInput build a new message.
void TDBParam::SetInt32(int32_t value)
{
    kind_ = Kind::Int32;
    int_ = value;
}

void TDBParam::SetInt64(int64_t value)
{
    kind_ = Kind::Int64;
    int_ = value;
}

void TDBParam::SetDouble(double value)
{
    kind_ = Kind::Double;
    double_ = value;
}

void TDBParam::SetString(std::string value)
{
    kind_ = Kind::String;
    text_ = std::move(value);
}

void TDBParam::SetBlob(std::string bytes)
{
    kind_ = Kind::Blob;
    text_ = std::move(bytes);
}

// Shares double_ with SetDouble; the kind alone tells FillInput to split the value into the
// engine's date and time parts.
void TDBParam::SetDateTime(double value)
{
    kind_ = Kind::DateTime;
    double_ = value;
}

// ---------------------------------------------------------------------------------------

TDBQuery::TDBQuery(TDBDatabase& database, TDBTransaction& transaction)
    : database_(&database), transaction_(&transaction)
{
    // A transaction of another database would give handles that this query's attachment can't use.
    OX_ASSERT(transaction.Database() == &database);
    database.queries_.push_back(this);
}

// Nothing may leave a destructor, so a failure to free the statement is swallowed. The query then
// takes itself off the database's list, which would otherwise keep a dangling pointer.
TDBQuery::~TDBQuery()
{
    try {
        Unprepare();
    } catch (...) {}
    if (database_) {
        auto& list = database_->queries_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

// Builds one parameter per distinct name and one position per "?". For "A = :X OR B = :X" that is
// one parameter and two positions pointing at it; for "A = ? OR B = ?" it is two of each, as an
// empty name is never looked up. When mixed styles raise, the old text and its parameters are
// still in place and only need preparing again.
void TDBQuery::SetSQL(std::string sql)
{
    Unprepare();
    std::vector<std::string> names;
    std::string translated = TranslateSqlParams(sql, names);
    const bool positional =
        std::any_of(names.begin(), names.end(), [](const std::string& s) { return s.empty(); });
    const bool named =
        std::any_of(names.begin(), names.end(), [](const std::string& s) { return !s.empty(); });
    if (positional && named)
        throw Exception("Named and positional parameters can't be mixed in one statement.");
    params_.clear();
    positions_.clear();
    for (const std::string& name : names) {
        TDBParam* param = nullptr;
        if (!name.empty()) {
            for (auto& p : params_)
                if (p->Name() == name)
                    param = p.get();
        }
        if (!param) {
            // The parameters live behind unique_ptr, so the raw pointers in positions_ stay good
            // while params_ grows.
            params_.push_back(std::make_unique<TDBParam>(name));
            param = params_.back().get();
        }
        positions_.push_back(param);
    }
    sql_ = std::move(sql);
    preparedSql_ = std::move(translated);
}

// Only the names change: positions_ keeps pointing at the same objects, so a prepared statement
// and the values set so far are unaffected.
void TDBQuery::NameParams(const std::vector<std::string>& names)
{
    OX_ASSERT(names.size() == params_.size());
    for (size_t i = 0; i < names.size(); ++i)
        params_[i]->name_ = AsciiUpper(names[i]);
}

// The index counts distinct parameters, not occurrences: with ":A, :B, :A" the count is 2 and
// index 1 is B.
TDBParam& TDBQuery::Param(int index)
{
    if (index < 0 || index >= ParamCount())
        throw Exception(Format("Bad parameter index %d (count=%d).", index, ParamCount()));
    return *params_[static_cast<size_t>(index)];
}

TDBParam& TDBQuery::Param(const std::string& name)
{
    for (auto& p : params_)
        if (SameName(p->Name(), name))
            return *p;
    throw Exception(Format("Parameter \"%s\" not found.", name.c_str()));
}

bool TDBQuery::HasParam(const std::string& name) const
{
    return std::any_of(params_.begin(), params_.end(),
                       [&](const auto& p) { return SameName(p->Name(), name); });
}

// Cleared is not NULL: the next execution raises until each parameter in the statement has been
// set again. The prepared statement and its message are kept.
void TDBQuery::ClearParams()
{
    for (auto& p : params_)
        p->Clear();
}

void TDBQuery::CheckUsable() const
{
    if (!database_ || !database_->Connected())
        throw EDatabaseError("Database is not connected.");
    if (!transaction_->Active())
        throw EDatabaseError("Transaction is not active.");
}

// Does nothing when a statement exists, not even the check of the transaction, which is why Open
// and ExecSQL call CheckUsable again themselves. The transaction may have ended since the
// statement was prepared.
void TDBQuery::Prepare()
{
    if (statement_)
        return;
    if (preparedSql_.empty())
        throw Exception("No SQL statement given.");
    CheckUsable();
    TStatus& status = database_->Status();
    // The 3 is the SQL dialect. Prefetching the metadata spares separate trips to the server for
    // the descriptions read below.
    Firebird::IStatement* st = database_->attachment_->prepare(
        &status, transaction_->Handle(), static_cast<unsigned>(preparedSql_.size()),
        preparedSql_.c_str(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    status.Check();
    // Stored before the try block, so that Unprepare in the handler frees the statement if a later
    // step fails.
    statement_ = st;
    try {
        statementFlags_ = statement_->getFlags(&status);
        status.Check();
        TRef<Firebird::IMessageMetadata> in(statement_->getInputMetadata(&status));
        status.Check();
        const unsigned count = in->getCount(&status);
        status.Check();
        // The rest of the code uses one index for positions_, inDescribed_ and inSlots_, so the
        // engine must count the same parameters as TranslateSqlParams did.
        if (count != positions_.size())
            throw EDatabaseError(Format("Statement has %u parameters, %u expected.", count,
                                        static_cast<unsigned>(positions_.size())));
        for (unsigned i = 0; i < count; ++i) {
            TColumn c;
            // The lowest bit of a Firebird type code only says that the value may be NULL. It is
            // cleared so that types compare directly with constants such as SQL_VARYING.
            c.type = in->getType(&status, i) & ~1u;
            c.subType = in->getSubType(&status, i);
            c.scale = in->getScale(&status, i);
            c.length = in->getLength(&status, i);
            c.charSet = in->getCharSet(&status, i);
            status.Check();
            inDescribed_.push_back(c);
        }
        inputDescriptions_ = 0;
        SetupOutput();
    } catch (...) {
        Unprepare();
        throw;
    }
}

// Takes the layout of a row from the engine: each column's offset and null offset point into row_,
// which is sized for exactly one message. Fields are named by their alias, or by the column when
// there is none. fields_ is built anew here, so a TDBField reference must not be kept across
// Unprepare.
void TDBQuery::SetupOutput()
{
    TStatus& status = database_->Status();
    outMeta_ = statement_->getOutputMetadata(&status);
    status.Check();
    const unsigned count = outMeta_->getCount(&status);
    status.Check();
    columns_.clear();
    fields_.clear();
    for (unsigned i = 0; i < count; ++i) {
        TColumn c;
        c.type = outMeta_->getType(&status, i) & ~1u;
        c.subType = outMeta_->getSubType(&status, i);
        c.scale = outMeta_->getScale(&status, i);
        c.length = outMeta_->getLength(&status, i);
        c.charSet = outMeta_->getCharSet(&status, i);
        c.offset = outMeta_->getOffset(&status, i);
        c.nullOffset = outMeta_->getNullOffset(&status, i);
        std::string name = outMeta_->getAlias(&status, i);
        if (name.empty())
            name = outMeta_->getField(&status, i);
        status.Check();
        columns_.push_back(c);
        fields_.push_back(TDBField(this, i, std::move(name)));
    }
    row_.assign(outMeta_->getMessageLength(&status), 0);
    status.Check();
}

// Works on a statement in any state, as each pointer is tested first; Prepare relies on this when
// it fails halfway. The cursor is closed before its statement is freed. Parameters and their
// values stay, so the next execution can prepare again without setting them.
void TDBQuery::Unprepare()
{
    Close();
    if (outMeta_) {
        outMeta_->release();
        outMeta_ = nullptr;
    }
    if (inMeta_) {
        inMeta_->release();
        inMeta_ = nullptr;
    }
    if (statement_) {
        TStatus& status = database_->Status();
        statement_->free(&status);
        if (status.Failed())
            statement_->release();  // a successful free releases the interface itself
        statement_ = nullptr;
    }
    columns_.clear();
    fields_.clear();
    row_.clear();
    inDescribed_.clear();
    inSlots_.clear();
    inBuffer_.clear();
}

// What the parameter at a position needs in the input message. A NULL fits wherever the
// parameter already has a place; a text needs room for its bytes at least.
TDBQuery::TColumn TDBQuery::WantedInput(unsigned i) const
{
    // The result has no offsets yet; those are known only once the whole message is built.
    const TDBParam& p = *positions_[i];
    const TColumn& described = inDescribed_[i];
    TColumn c;
    switch (p.kind_) {
    case TDBParam::Kind::Unassigned:
        throw Exception(Format("Parameter \"%s\" has no value.",
                               p.Name().empty() ? Format("%u", i + 1).c_str() : p.Name().c_str()));
    // Before the first message there is no place to keep, so the statement's own description
    // serves. A later value of another type or character set then causes one new description.
    case TDBParam::Kind::Null:
        return inMeta_ ? inSlots_[i] : described;
    case TDBParam::Kind::Int32:
        c.type = SQL_LONG;
        c.length = 4;
        break;
    case TDBParam::Kind::Int64:
        c.type = SQL_INT64;
        c.length = 8;
        break;
    case TDBParam::Kind::Double:
        c.type = SQL_DOUBLE;
        c.length = 8;
        break;
    case TDBParam::Kind::DateTime:
        c.type = SQL_TIMESTAMP;
        c.length = 8;
        break;
    case TDBParam::Kind::String:
    case TDBParam::Kind::Blob:
        // The three ways for text and bytes: a value of up to 4096 bytes for a blob column goes
        // inline, one of 4097 goes as a real blob, and for other columns it is sent as VARCHAR,
        // which the engine converts to the column's type.
        const bool textBlob = described.subType == isc_blob_text;
        if (described.type == SQL_BLOB && p.text_.size() <= kInlineBlob &&
            (textBlob ? p.kind_ == TDBParam::Kind::String : true)) {
            // A short value goes as text and the engine makes the blob: three calls of the
            // client library fewer for each, and most blobs here are a few hundred bytes.
            // Bytes for a text blob keep the blob, which takes them unchecked.
            c.type = SQL_VARYING;
            // An empty value still gets room for one byte; its real length of 0 is written by
            // FillInput.
            c.length = static_cast<unsigned>(std::max<size_t>(1, p.text_.size()));
            c.charSet = textBlob ? kCharsetUtf8 : kCharsetOctets;
        } else if (described.type == SQL_BLOB) {
            c.type = SQL_BLOB;
            c.length = 8;
            c.subType = described.subType;
            c.charSet = described.charSet;
        } else {
            if (p.text_.size() > kMaxVarchar)
                throw EDatabaseError(Format("Value of parameter \"%s\" is too long (%u bytes).",
                                            p.Name().c_str(),
                                            static_cast<unsigned>(p.text_.size())));
            c.type = SQL_VARYING;
            c.length = static_cast<unsigned>(std::max<size_t>(1, p.text_.size()));
            c.charSet = p.kind_ == TDBParam::Kind::Blob ? kCharsetOctets : kCharsetUtf8;
        }
        break;
    }
    return c;
}

// Works in two passes. The first only asks whether the present message can take the values, and
// raises for a bad one before anything is changed; the second builds a new message. Without
// parameters inMeta_ stays null and inBuffer_ empty, and the callers pass both on as null.
void TDBQuery::DescribeInput()
{
    if (positions_.empty())
        return;
    // The message stays as it is while every value still fits its place.
    bool fits = inMeta_ != nullptr;
    for (unsigned i = 0; i < positions_.size(); ++i) {
        const TColumn wanted = WantedInput(i);  // raises for a missing or oversized value
        if (fits && !FitsInput(inSlots_[i], wanted))
            fits = false;
    }
    if (fits)
        return;

    TStatus& status = database_->Status();
    TRef<Firebird::IMessageMetadata> described(statement_->getInputMetadata(&status));
    status.Check();
    TRef<Firebird::IMetadataBuilder> builder(described->getBuilder(&status));
    status.Check();
    std::vector<TColumn> slots;
    slots.reserve(positions_.size());
    for (unsigned i = 0; i < positions_.size(); ++i) {
        TColumn c = WantedInput(i);
        // A place that still fits is kept with its full room, so one parameter that outgrew its
        // place doesn't shrink the others.
        if (inMeta_ && FitsInput(inSlots_[i], c)) {
            c = inSlots_[i];
        } else if (c.type == SQL_VARYING) {
            // Room to spare, so that a slightly longer text next time needs no new message.
            c.length = std::min<unsigned>(kMaxVarchar, std::max(32u, std::bit_ceil(c.length)));
        }
        // Each place is declared nullable, so that a NULL can be sent later without a new message.
        builder->setType(&status, i, c.type | 1u);
        builder->setLength(&status, i, c.length);
        builder->setScale(&status, i, c.scale);
        builder->setSubType(&status, i, c.subType);
        builder->setCharSet(&status, i, c.charSet);
        status.Check();
        slots.push_back(c);
    }
    TRef<Firebird::IMessageMetadata> meta(builder->getMetadata(&status));
    status.Check();
    std::vector<unsigned char> buffer(meta->getMessageLength(&status), 0);
    status.Check();
    // Offsets come from the finished metadata, since they depend on the lengths and types of the
    // places before. They also replace those copied from an old slot.
    for (unsigned i = 0; i < slots.size(); ++i) {
        slots[i].offset = meta->getOffset(&status, i);
        slots[i].nullOffset = meta->getNullOffset(&status, i);
        status.Check();
    }
    // The old message is given up only now, when nothing more can fail: an error above leaves
    // metadata, slots and buffer matching each other.
    if (inMeta_)
        inMeta_->release();
    inMeta_ = meta.Release();
    inSlots_ = std::move(slots);
    inBuffer_ = std::move(buffer);
    ++inputDescriptions_;
}

// Only text may have room to spare: a place of 32 bytes takes a text of 20 but not one of 40.
// Other types have fixed sizes and must match exactly.
bool TDBQuery::FitsInput(const TColumn& slot, const TColumn& wanted)
{
    if (slot.type != wanted.type || slot.scale != wanted.scale || slot.subType != wanted.subType ||
        slot.charSet != wanted.charSet)
        return false;
    return slot.type == SQL_VARYING ? slot.length >= wanted.length : slot.length == wanted.length;
}

// Must follow DescribeInput, which guarantees that each place has the type and room for its value;
// no length is checked here. A parameter used several times is written at each of its positions.
void TDBQuery::FillInput()
{
    for (unsigned i = 0; i < positions_.size(); ++i) {
        const TDBParam& p = *positions_[i];
        const TColumn& slot = inSlots_[i];
        unsigned char* data = inBuffer_.data() + slot.offset;
        // A null indicator of -1 means NULL, and the engine then ignores the old bytes left in the
        // value's place.
        Store<int16_t>(inBuffer_.data() + slot.nullOffset,
                       p.kind_ == TDBParam::Kind::Null ? -1 : 0);
        switch (p.kind_) {
        case TDBParam::Kind::Unassigned:
        case TDBParam::Kind::Null:
            break;
        case TDBParam::Kind::Int32:
            Store<int32_t>(data, static_cast<int32_t>(p.int_));
            break;
        case TDBParam::Kind::Int64:
            Store<int64_t>(data, p.int_);
            break;
        case TDBParam::Kind::Double:
            Store<double>(data, p.double_);
            break;
        case TDBParam::Kind::DateTime: {
            ISC_TIMESTAMP ts;
            fbapi::DateTimeToIsc(p.double_, ts.timestamp_date, ts.timestamp_time);
            Store(data, ts);
            break;
        }
        case TDBParam::Kind::String:
        case TDBParam::Kind::Blob:
            // The place decides, not the parameter's kind, as a short blob value may have been
            // given a text place.
            if (slot.type == SQL_BLOB) {
                WriteBlob(p.text_, data);
            } else {
                // A VARCHAR is a two-byte length followed by its bytes; the limit in WantedInput
                // keeps the length within 16 bits.
                Store<uint16_t>(data, static_cast<uint16_t>(p.text_.size()));
                std::memcpy(data + 2, p.text_.data(), p.text_.size());
            }
            break;
        }
    }
}

// Creates a new blob in the transaction and leaves its id in the message, so this runs anew for
// each execution and position. The bytes go in pieces of a segment: 150000 bytes make 65535, 65535
// and 18930. Empty input writes no segment but still gives an empty blob, not NULL.
void TDBQuery::WriteBlob(const std::string& bytes, unsigned char* id)
{
    TStatus& status = database_->Status();
    ISC_QUAD quad{};
    Firebird::IBlob* blob =
        database_->attachment_->createBlob(&status, transaction_->Handle(), &quad, 0, nullptr);
    status.Check();
    for (size_t pos = 0; pos < bytes.size() && !status.Failed(); pos += kSegment) {
        const size_t len = std::min<size_t>(kSegment, bytes.size() - pos);
        blob->putSegment(&status, static_cast<unsigned>(len), bytes.data() + pos);
    }
    // A successful close releases the blob interface itself; after a failure it has to be released
    // here before the error is raised.
    if (!status.Failed())
        blob->close(&status);
    if (status.Failed()) {
        blob->release();
        status.Check();
    }
    Store(id, quad);
}

// Closes an earlier result first, so that a query can be opened again with new values. The first
// row is fetched at once: an empty result shows as Eof right after Open.
void TDBQuery::Open()
{
    Close();
    Prepare();
    CheckUsable();
    if (!(statementFlags_ & Firebird::IStatement::FLAG_HAS_CURSOR))
        throw Exception("The statement returns no result set; it is run with ExecSQL.");
    DescribeInput();
    FillInput();
    TStatus& status = database_->Status();
    cursor_ = statement_->openCursor(&status, transaction_->Handle(), inMeta_,
                                     inBuffer_.empty() ? nullptr : inBuffer_.data(), outMeta_, 0);
    status.Check();
    eof_ = false;
    Next();
}

// Without a cursor it just ends the rows, so a loop until Eof also works over the single output
// row of ExecSQL.
void TDBQuery::Next()
{
    if (!cursor_) {
        eof_ = true;
        hasRow_ = false;
        return;
    }
    TStatus& status = database_->Status();
    const int result = cursor_->fetchNext(&status, row_.data());
    status.Check();
    hasRow_ = result == Firebird::IStatus::RESULT_OK;
    eof_ = !hasRow_;
}

// Drops the result only; the statement stays prepared for another Open.
void TDBQuery::Close()
{
    if (cursor_) {
        TStatus& status = database_->Status();
        cursor_->close(&status);
        if (status.Failed())
            cursor_->release();  // e.g. its transaction has ended already
        cursor_ = nullptr;
    }
    hasRow_ = false;
    eof_ = true;
}

uint64_t TDBQuery::ExecSQL()
{
    Close();
    Prepare();
    CheckUsable();
    if (statementFlags_ & Firebird::IStatement::FLAG_HAS_CURSOR)
        throw Exception("The statement returns a result set; it is run with Open.");
    DescribeInput();
    FillInput();
    TStatus& status = database_->Status();
    const bool output = !columns_.empty();
    // The output row goes straight into row_, with no cursor, so the fields read it as they read a
    // fetched row.
    statement_->execute(&status, transaction_->Handle(), inMeta_,
                        inBuffer_.empty() ? nullptr : inBuffer_.data(), output ? outMeta_ : nullptr,
                        output ? row_.data() : nullptr);
    status.Check();
    hasRow_ = output;
    eof_ = !output;
    // The statement has already run, so a failure to count its rows is reported as 0 and not as an
    // error.
    rowsAffected_ = statement_->getAffectedRecords(&status);
    if (status.Failed())
        rowsAffected_ = 0;
    return rowsAffected_;
}

const TDBField& TDBQuery::Field(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw Exception(Format("Bad field index %d (count=%d).", index, FieldCount()));
    return fields_[static_cast<size_t>(index)];
}

// With several columns of the same name the first one is found; the others are reached by index.
// Before Prepare there are no fields and the result is null.
const TDBField* TDBQuery::FindField(const std::string& name) const
{
    for (const TDBField& f : fields_)
        if (SameName(f.Name(), name))
            return &f;
    return nullptr;
}

const TDBField& TDBQuery::Field(const std::string& name) const
{
    if (const TDBField* f = FindField(name))
        return *f;
    throw Exception(Format("Field \"%s\" not found.", name.c_str()));
}

// Prepares on demand and so may need an active transaction. The engine's text can begin with a
// line break, which is removed; no plan gives an empty string.
std::string TDBQuery::Plan()
{
    Prepare();
    TStatus& status = database_->Status();
    const char* plan = statement_->getPlan(&status, false);
    status.Check();
    std::string s = plan ? plan : "";
    while (!s.empty() && (s.front() == '\n' || s.front() == ' '))
        s.erase(s.begin());
    return s;
}

// A row holds only the blob's id, so its content is read here on request, and the transaction must
// still be active.
std::string TDBQuery::ReadBlob(const unsigned char* id) const
{
    CheckUsable();
    ISC_QUAD quad = Load<ISC_QUAD>(id);
    TStatus& status = database_->Status();
    Firebird::IBlob* blob =
        database_->attachment_->openBlob(&status, transaction_->Handle(), &quad, 0, nullptr);
    status.Check();
    std::string out;
    // Most blobs here are a few hundred bytes: a buffer on the stack takes them; a longer one
    // reads on in whole segments into a buffer that is never cleared first.
    char small[kSmallSegment];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    unsigned size = kSmallSegment;
    for (;;) {
        unsigned len = 0;
        const int result = blob->getSegment(&status, size, buffer, &len);
        if (status.Failed() || result == Firebird::IStatus::RESULT_NO_DATA)
            break;
        out.append(buffer, len);
        // A full buffer suggests there is more to come: a segment of 10000 bytes arrives as 4096
        // and then 5904 through the large buffer. The pieces are simply joined, as segment borders
        // carry no meaning here.
        if (!large && len == size) {
            large = std::make_unique_for_overwrite<char[]>(kSegment);
            buffer = large.get();
            size = kSegment;
        }
    }
    if (!status.Failed())
        blob->close(&status);
    if (status.Failed()) {
        blob->release();
        status.Check();
    }
    return out;
}
