/*
 * Converts one column of a query's current row to the type the caller asks for. A field holds no
 * value of its own: it finds its bytes in the query's row buffer through the column's offset, so a
 * read needs a current row and sees whatever row is there now. The conversions test for NULL first
 * and give zero or empty text for it, so a caller that must tell NULL from zero asks IsNull. They
 * then switch on the column's SQL type, and a type or value that does not fit raises an exception.
 */
#include "tech/db/DBQuery.h"

#include "tech/db/DBError.h"
#include "tech/db/DBUtil.h"
#include "tech/db/FbApi.h"

#include <charconv>
#include <cmath>
#include <limits>

using dbutil::kCharsetOctets;
using dbutil::Load;
using dbutil::Pow10;

namespace {

// The fraction of a second is decoded but not printed; a caller with only a date or only a time
// passes 0 for the other part.
std::string FormatDateTime(ISC_DATE date, ISC_TIME time, bool withDate, bool withTime)
{
    unsigned y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, frac = 0;
    fbapi::Util()->decodeDate(date, &y, &m, &d);
    fbapi::Util()->decodeTime(time, &hh, &mm, &ss, &frac);
    std::string out;
    if (withDate)
        out = Format("%04u-%02u-%02u", y, m, d);
    if (withTime)
        out += Format("%s%02u:%02u:%02u", withDate ? " " : "", hh, mm, ss);
    return out;
}

}  // namespace

// The pointer leads into the query's row buffer and is no copy, so it must not be kept past the
// current row.
const unsigned char* TDBField::Data() const
{
    if (!query_->hasRow_)
        throw Exception(Format("Field \"%s\": no current row.", name_.c_str()));
    return query_->row_.data() + query_->columns_[index_].offset;
}

bool TDBField::IsNull() const
{
    // Called for its check alone: without a current row it raises before the null indicator is
    // read.
    Data();
    return Load<int16_t>(query_->row_.data() + query_->columns_[index_].nullOffset) != 0;
}

// Throws on every call, which is why the branches that end in it return nothing.
void TDBField::Unconvertible(const char* target) const
{
    throw Exception(Format("Field \"%s\" can't be read as %s.", name_.c_str(), target));
}

// Scaled numbers are rounded to the nearest integer, while floating-point and text values must
// already be whole or the read raises.
int64_t TDBField::AsInt64() const
{
    if (IsNull())
        return 0;
    const auto& c = query_->columns_[index_];
    const unsigned char* p = Data();
    int64_t v = 0;
    switch (c.type) {
    case SQL_SHORT:
        v = Load<int16_t>(p);
        break;
    case SQL_LONG:
        v = Load<int32_t>(p);
        break;
    case SQL_INT64:
        v = Load<int64_t>(p);
        break;
    case SQL_BOOLEAN:
        return *p ? 1 : 0;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        const double d = AsDouble();
        // The limit lies just under 2^63, so the cast below can't overflow. NaN fails the first
        // comparison and infinity the second.
        if (d != std::trunc(d) || std::fabs(d) >= 9.2e18)
            Unconvertible("an integer");
        return static_cast<int64_t>(d);
    }
    case SQL_TEXT:
    case SQL_VARYING: {
        std::string s = AsString();
        const size_t first = s.find_first_not_of(' ');
        const size_t last = s.find_last_not_of(' ');
        if (first == std::string::npos)
            Unconvertible("an integer");
        const char* b = s.data() + first;
        const char* e = s.data() + last + 1;
        // from_chars takes a minus sign but no plus, so a plus is stepped over.
        if (*b == '+')
            ++b;
        auto [end, ec] = std::from_chars(b, e, v);
        // Requiring the parse to reach the end refuses "12a"; a number too large for 64 bits comes
        // back as an error code.
        if (ec != std::errc() || end != e)
            Unconvertible("an integer");
        return v;
    }
    default:
        Unconvertible("an integer");
    }
    // Rounds halves away from zero. With scale -2, 12345 gives q 123 and r 45, and 90 < 100 keeps
    // 123; 12350 gives r 50 and becomes 124. The sign is taken from v because q may be 0: -50 must
    // become -1.
    if (c.scale < 0) {
        const int64_t div = Pow10(-c.scale);
        const int64_t q = v / div, r = v % div;
        return (2 * std::abs(r) >= div) ? q + (v < 0 ? -1 : 1) : q;
    }
    if (c.scale > 0)
        v *= Pow10(c.scale);
    return v;
}

// Raises rather than cutting the value down to 32 bits; the range is checked after AsInt64 has
// rounded.
int32_t TDBField::AsInt32() const
{
    const int64_t v = AsInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw Exception(Format("Value %lld of field \"%s\" is out of the 32-bit range.",
                               (long long)v, name_.c_str()));
    return static_cast<int32_t>(v);
}

double TDBField::AsDouble() const
{
    if (IsNull())
        return 0;
    const auto& c = query_->columns_[index_];
    const unsigned char* p = Data();
    switch (c.type) {
    case SQL_FLOAT:
        return Load<float>(p);
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return Load<double>(p);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const int64_t raw = c.type == SQL_SHORT  ? Load<int16_t>(p)
                            : c.type == SQL_LONG ? Load<int32_t>(p)
                                                 : Load<int64_t>(p);
        // The stored integer times its power of ten: 12345 with scale -2 reads as about 123.45.
        return static_cast<double>(raw) * std::pow(10.0, c.scale);
    }
    case SQL_TEXT:
    case SQL_VARYING: {
        const std::string s = AsString();
        double d = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        // The whole text must be a number. Unlike AsInt64, nothing is skipped in front, so a
        // leading space or plus raises.
        if (ec != std::errc() || end != s.data() + s.size())
            Unconvertible("a number");
        return d;
    }
    default:
        Unconvertible("a number");
    }
}

// NULL gives 0 before the type is looked at, so the type check applies only to values that are
// present.
uint64_t TDBField::BlobId() const
{
    if (IsNull())
        return 0;
    if (query_->columns_[index_].type != SQL_BLOB)
        Unconvertible("a blob");
    return Load<uint64_t>(Data());
}

std::string TDBField::AsString() const
{
    if (IsNull())
        return {};
    const auto& c = query_->columns_[index_];
    const unsigned char* p = Data();
    switch (c.type) {
    case SQL_VARYING:
        // A VARCHAR starts with a two-byte length, and only that many of the bytes after it belong
        // to the value.
        return std::string(reinterpret_cast<const char*>(p + 2), Load<uint16_t>(p));
    case SQL_TEXT: {
        std::string s(reinterpret_cast<const char*>(p), c.length);
        // CHAR values come padded to the column's byte length.
        if (c.charSet != kCharsetOctets) {
            // Binary columns skip this, since a trailing 0x20 there may be data. A value of spaces
            // alone becomes empty text.
            const size_t last = s.find_last_not_of(' ');
            s.resize(last == std::string::npos ? 0 : last + 1);
        }
        return s;
    }
    case SQL_BLOB:
        return query_->ReadBlob(p);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        if (c.scale == 0)
            return std::to_string(AsInt64());
        const int64_t raw = c.type == SQL_SHORT  ? Load<int16_t>(p)
                            : c.type == SQL_LONG ? Load<int32_t>(p)
                                                 : Load<int64_t>(p);
        if (c.scale > 0)
            return std::to_string(raw * Pow10(c.scale));
        const int64_t div = Pow10(-c.scale);
        // Negating in unsigned arithmetic also gives the right magnitude for the smallest 64-bit
        // value, which has no positive counterpart.
        const uint64_t mag = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
        std::string frac = std::to_string(mag % static_cast<uint64_t>(div));
        // Puts back the zeros the remainder lost: raw -5 with scale -2 gives "5", then "05", and
        // the result is "-0.05". The sign is written apart because the whole part is 0 there.
        frac.insert(0, static_cast<size_t>(-c.scale) - frac.size(), '0');
        return (raw < 0 ? "-" : "") + std::to_string(mag / static_cast<uint64_t>(div)) + "." + frac;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        char buf[64];
        // Writes the shortest text that reads back as the same double. A FLOAT is widened first,
        // so a stored 0.1 shows as 0.10000000149011612.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, AsDouble());
        return std::string(buf, ec == std::errc() ? end : buf);
    }
    case SQL_BOOLEAN:
        return *p ? "TRUE" : "FALSE";
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        return FormatDateTime(ts.timestamp_date, ts.timestamp_time, true, true);
    }
    case SQL_TYPE_DATE:
        return FormatDateTime(Load<ISC_DATE>(p), 0, true, false);
    case SQL_TYPE_TIME:
        return FormatDateTime(0, Load<ISC_TIME>(p), false, true);
    default:
        Unconvertible("text");
    }
}

double TDBField::AsDateTime() const
{
    if (IsNull())
        return 0;
    const auto& c = query_->columns_[index_];
    const unsigned char* p = Data();
    switch (c.type) {
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        return fbapi::IscToDateTime(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE:
        return fbapi::IscToDateTime(Load<ISC_DATE>(p), 0);
    case SQL_TYPE_TIME:
        // A time column has no date, so a fixed day number stands in to let it use the same
        // conversion as a timestamp.
        return fbapi::IscToDateTime(15018, Load<ISC_TIME>(p));
    default:
        Unconvertible("a date and time");
    }
}
