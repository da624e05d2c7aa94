/*
 * Forwards plain lines and errors to separate TLog calls; the log is borrowed, so it must outlive
 * the adapter, and a null log drops both.
 */
#pragma once
// Database connections write their lines to the server log.

#include "tech/core/Log.h"
#include "tech/db/DBConnection.h"

class TDBLogAdapter : public IDBLog {
public:
    explicit TDBLogAdapter(TLog* log) : log_(log) {}

    void LogMessage(const std::string& line) override
    {
        if (log_)
            log_->AddMessage(line);
    }
    void LogError(const std::string& line) override
    {
        if (log_)
            log_->AddExceptionMessage(line);
    }

private:
    TLog* log_;
};
