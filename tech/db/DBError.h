#pragma once
// Database failures as our exceptions. The Firebird error code (the first code of the
// status vector) stays on the exception so that callers can tell constraint violations apart.

#include "tech/core/Exceptions.h"

#include <cstdint>
#include <vector>

// Firebird error codes that the system reacts to.
constexpr int64_t kDBUniqueIndexViolation = 335544349;  // isc_no_dup: duplicate in a unique index
constexpr int64_t kDBForeignKeyViolation = 335544466;   // isc_foreign_key
constexpr int64_t kDBUniqueKeyViolation = 335544665;    // primary or unique key constraint
constexpr int64_t kDBDeadlock = 335544336;              // update conflict in a no-wait transaction
constexpr int64_t kDBLockConflict = 335544345;          // lock conflict on a no-wait transaction
constexpr int64_t kDBLoginRefused = 335544472;          // isc_login: unknown user or wrong password
constexpr int64_t kDBAccessDenied = 335544831;          // isc_conf_access_denied: path not allowed
constexpr int64_t kDBNetworkError = 335544721;          // isc_network_error: server not reached

class EDatabaseError : public Exception {
public:
    EDatabaseError(std::string message, std::vector<int64_t> codes = {})
        : Exception(std::move(message)), codes_(std::move(codes))
    {}

    // The main error code, 0 when the failure did not come from the database engine.
    int64_t GdsCode() const noexcept { return codes_.empty() ? 0 : codes_.front(); }
    // Whether the code appears anywhere in the status vector.
    bool HasCode(int64_t code) const noexcept;
    const std::vector<int64_t>& Codes() const noexcept { return codes_; }

    // The connection to the database is gone (network failure, shutdown).
    bool ConnectionLost() const noexcept;
    // The engine found the file damaged (a blob or page that is not what its owner names, a
    // failed consistency check), or stored bytes did not read as what was stored there.
    bool Damaged() const noexcept;

private:
    std::vector<int64_t> codes_;
};

// What a read of a damaged database raises: which file and that it needs the engine's repair,
// then what was found.
EDatabaseError DamagedDatabaseError(const std::string& database, const std::string& found);
