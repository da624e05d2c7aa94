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
