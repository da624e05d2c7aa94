/*
 * Gives managers their database helpers and draws ID ranges from generators. Queries, procedures
 * and generator facilities all go through Connection, which picks the subserver's own connection
 * or the kernel's. The current session follows the same choice, so a subserver on its own thread
 * leaves the kernel's session alone.
 */
#include "kernel/Subserver.h"

#include <algorithm>
#include <iterator>

#include "kernel/Kernel.h"
#include "tech/core/Exceptions.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"

TGenIDFacility::TGenIDFacility(std::unique_ptr<TDBQuery> query, const std::string& generator,
                               int32_t count)
    : query_(std::move(query)), count_(count)
{
    OX_ASSERT(count >= 0);
    // The name goes into the statement text: only the kernel's own generators may.
    static constexpr const char* kGenerators[] = {kGenObj, kGenCell, kGenSID, kGenVersion};
    if (std::find(std::begin(kGenerators), std::end(kGenerators), generator) ==
        std::end(kGenerators))
        throw Exception(Format("Unknown generator \"%s\".", generator.c_str()));
    // The count is part of the text, so a facility reserves the same number of values on each
    // fetch.
    query_->SetSQL(Format("SELECT GEN_ID(%s, %d) FROM RDB$DATABASE", generator.c_str(), count));
}

TGenIDFacility::~TGenIDFacility() = default;

int64_t TGenIDFacility::Fetch()
{
    query_->Open();
    const int64_t value = query_->Field(0).AsInt64();
    query_->Close();
    // GEN_ID returns the value after the step, the last of the range. From 100 with count 5 it
    // returns 105, and 105 - 5 + 1 = 101 is the first. Count 0 needs its own case, or the formula
    // would give 101 for an unchanged 100.
    return count_ == 0 ? value : value - count_ + 1;
}

TDBConnection& TSubserver::Connection() const
{
    return connection_ ? *connection_ : kernel_.Connection();
}

ToxelSession* TSubserver::CurrentSession() const
{
    // Tests the connection, not the session, so a null session of its own is returned as null and
    // never replaced by the kernel's.
    return connection_ ? session_ : kernel_.Session();
}

void TSubserver::SetCurrentSession(ToxelSession* session)
{
    if (connection_)
        session_ = session;
    else
        kernel_.SetSession(session);
}

std::unique_ptr<TDBQuery> TSubserver::NewQuery()
{
    return Connection().NewQuery();
}

std::unique_ptr<TDBStoredProc> TSubserver::NewStoredProc(const std::string& name)
{
    return Connection().NewStoredProc(name);
}

int64_t TSubserver::GenID(const std::string& generator, int32_t count)
{
    // Builds a new query for each call; code that draws repeatedly should keep a facility instead.
    return NewGenIDFacility(generator, count)->Fetch();
}

std::unique_ptr<TGenIDFacility> TSubserver::NewGenIDFacility(const std::string& generator,
                                                             int32_t count)
{
    return std::make_unique<TGenIDFacility>(NewQuery(), generator, count);
}

ToxelSession& TSubserver::Session() const
{
    ToxelSession* session = CurrentSession();
    OX_ASSERT(session != nullptr);
    return *session;
}
