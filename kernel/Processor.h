#pragma once
// The frame every kernel processor shares: the caller's session is made available to the
// managers, callers that have not logged on are refused unless the channel accepts them, and
// each command runs in one database transaction, committed on success and rolled back on any
// failure, so that a command takes full effect or none.

#include <cstdint>
#include <memory>
#include <string>

#include "tech/transport/Dispatcher.h"

class TSubserver;
class ToxKernel;

class ToxProcessor : public TCommandProcessor {
public:
    ToxProcessor(TSubserver& subserver, int64_t channelID, bool allowAnonymous, bool useDatabase);

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) final;

    TSubserver& Subserver() const { return subserver_; }
    ToxKernel& Kernel() const;
    bool AllowAnonymous() const { return allowAnonymous_; }
    bool UseDatabase() const { return useDatabase_; }

protected:
    // The channel's dispatch: compares the command with its (upper-case) names and calls the
    // handler, returning its answer (null for none); any other name raises
    // "Неизвестная команда.".
    virtual std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                                     TInputStream& request);

private:
    TSubserver& subserver_;
    bool allowAnonymous_;
    bool useDatabase_;
};
