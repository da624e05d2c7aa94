/*
 * Runs each command of a channel through one fixed sequence: publish the session on the subserver,
 * check the logon, then call the derived class's dispatch, inside a transaction if the channel
 * uses the database. Derived classes supply only PerformInternal and can rely on the session being
 * set while it runs.
 */
#include "kernel/Processor.h"

#include "kernel/Kernel.h"
#include "kernel/Session.h"
#include "kernel/Subserver.h"
#include "tech/core/SysUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"

namespace {

// Makes the session the subserver's current one for the request's duration.
class TCurrentSession {
public:
    TCurrentSession(TSubserver& subserver, ToxelSession& session) : subserver_(subserver)
    {
        subserver_.SetCurrentSession(&session);
    }
    // Runs on exceptions too, so the subserver is not left pointing at a finished request's
    // session.
    ~TCurrentSession() { subserver_.SetCurrentSession(nullptr); }
    TCurrentSession(const TCurrentSession&) = delete;
    TCurrentSession& operator=(const TCurrentSession&) = delete;

private:
    TSubserver& subserver_;
};

}  // namespace

ToxProcessor::ToxProcessor(TSubserver& subserver, int64_t channelID, bool allowAnonymous,
                           bool useDatabase)
    : TCommandProcessor(channelID), subserver_(subserver), allowAnonymous_(allowAnonymous),
      useDatabase_(useDatabase)
{}

ToxKernel& ToxProcessor::Kernel() const
{
    return subserver_.Kernel();
}

std::unique_ptr<TStream> ToxProcessor::Perform(const std::string& command, TInputStream& request,
                                               TSession& session)
{
    // A subserver holds one current session, so requests on it must neither overlap nor nest.
    OX_ASSERT(subserver_.CurrentSession() == nullptr);
    ToxelSession oxSession(session);
    // Declared after oxSession and so destroyed before it: the pointer is cleared while the
    // session still exists.
    TCurrentSession current(subserver_, oxSession);

    if (!allowAnonymous_ && oxSession.AccessToken().GetEmpty())
        throw CreateAccessDeniedException();
    if (!useDatabase_)
        return PerformInternal(command, request);
    TDBConnection& connection = subserver_.Connection();
    connection.StartTransaction();
    std::unique_ptr<TStream> response;
    try {
        response = PerformInternal(command, request);
    } catch (const EDatabaseError& e) {
        // On a lost connection no rollback is tried; the connection's own error replaces the
        // caught one.
        if (e.ConnectionLost())
            throw connection.ConnectionLostError(e);
        connection.Rollback();
        throw;
    } catch (...) {
        connection.Rollback();
        throw;
    }
    // The response is returned only once the commit has succeeded.
    connection.Commit();
    return response;
}

std::unique_ptr<TStream> ToxProcessor::PerformInternal(const std::string& /*command*/,
                                                       TInputStream& /*request*/)
{
    return nullptr;
}
