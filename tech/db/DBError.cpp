/*
 * Sorts a database failure by the engine codes its exception carries, so that callers can react to
 * a lost connection or a damaged file without parsing messages. Both tests go through HasCode,
 * which searches the whole status vector, not just its first code.
 */
#include "tech/db/DBError.h"

#include <algorithm>

bool EDatabaseError::HasCode(int64_t code) const noexcept
{
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

bool EDatabaseError::ConnectionLost() const noexcept
{
    static constexpr int64_t kLost[] = {
        335544324,  // isc_bad_db_handle
        335544528,  // isc_shutdown
        335544648,  // isc_conn_lost
        335544721,  // isc_network_error
        335544726,  // isc_net_read_err
        335544727,  // isc_net_write_err
        335544741,  // isc_lost_db_connection
        335544856,  // isc_att_shutdown
    };
    return std::any_of(std::begin(kLost), std::end(kLost),
                       [this](int64_t code) { return HasCode(code); });
}

namespace {

constexpr int64_t kBadBlobId = 335544329;    // isc_bad_segstr_id
constexpr int64_t kBugCheck = 335544333;     // isc_bug_check: a consistency check failed
constexpr int64_t kCorrupt = 335544335;      // isc_db_corrupt
constexpr int64_t kMessageOnly = 335544382;  // isc_random: the engine's text alone
constexpr int64_t kBadChecksum = 335544649;  // isc_bad_checksum

}  // namespace

bool EDatabaseError::Damaged() const noexcept
{
    for (const int64_t code : {kBadBlobId, kBugCheck, kCorrupt, kBadChecksum})
        if (HasCode(code))
            return true;
    // This code covers many failures, so it counts as damage only when the text names the missing
    // blob as well.
    return HasCode(kMessageOnly) && Message().find("BLOB not found") != std::string::npos;
}

EDatabaseError DamagedDatabaseError(const std::string& database, const std::string& found)
{
    // Carrying the corruption code makes Damaged() true for this error too, though the engine
    // itself may have reported nothing.
    return EDatabaseError(Format("The database \"%s\" is damaged and needs the engine's repair "
                                 "(gfix -mend, then a backup and restore): %s",
                                 database.c_str(), found.c_str()),
                          {kCorrupt});
}
