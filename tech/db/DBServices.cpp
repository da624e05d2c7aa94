/*
 * Runs maintenance jobs through the Firebird services manager and reads values out of the header
 * statistics. A job fills a parameter block, attaches to the manager, starts the service, waits
 * for its end by reading output lines or by polling, then detaches and lets go of a local file. No
 * service attachment outlives its call; between calls only the host, user name and password are
 * kept. The free functions at the end work on plain strings: one splits a database name into host
 * and path, the others search the lines that HeaderStatistics returns.
 */
#include "tech/db/DBServices.h"

#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBError.h"
#include "tech/db/FbApi.h"

#include <ibase.h>

#include <chrono>
#include <thread>

using fbapi::TRef;
using fbapi::TStatus;
using fbapi::TXpb;

namespace {

constexpr int kRunningPollMs = 50;

// The password stays in memory as long as the object lives, because Attach and LetGo need it for
// each new connection; the destructor then overwrites it.
class TDBServices final : public IDBServices {
public:
    TDBServices(std::string host, std::string userName, std::string password)
        : host_(std::move(host)), userName_(std::move(userName)), password_(std::move(password))
    {}
    ~TDBServices() override { WipeString(password_); }

    std::vector<std::string> HeaderStatistics(const std::string& database) override
    {
        TXpb spb(Firebird::IXpbBuilder::SPB_START);
        spb.Tag(isc_action_svc_db_stats);
        spb.String(isc_spb_dbname, database);
        // Limits the statistics to the header page, so the service does not have to walk through
        // the tables and indexes.
        spb.Int(isc_spb_options, isc_spb_sts_hdr_pages);
        std::vector<std::string> lines;
        Run(spb, [&](const std::string& line) { lines.push_back(line); });
        LetGo(database);
        return lines;
    }

    void SetReadOnly(const std::string& database) override
    {
        TXpb spb(Firebird::IXpbBuilder::SPB_START);
        spb.Tag(isc_action_svc_properties);
        spb.String(isc_spb_dbname, database);
        // The access mode is a one-byte value, so it goes in as a one-character string; Int would
        // insert a four-byte number.
        spb.String(isc_spb_prp_access_mode, std::string(1, char(isc_spb_prp_am_readonly)));
        TRef<Firebird::IService> service(Attach());
        TStatus status;
        service->start(&status, spb.Length(), spb.Buffer());
        status.Check();
        // start() returns while the service is still at work, so its state is polled every 50 ms;
        // the switch is complete only when this loop ends.
        while (Running(*service.Get()))
            std::this_thread::sleep_for(std::chrono::milliseconds(kRunningPollMs));
        service->detach(&status);
        service.Release();
        LetGo(database);
    }

    void Backup(const std::string& database, const std::string& backupFile,
                const TServiceOutput& output) override
    {
        TXpb spb(Firebird::IXpbBuilder::SPB_START);
        spb.Tag(isc_action_svc_backup);
        spb.String(isc_spb_dbname, database);
        spb.String(isc_spb_bkp_file, backupFile);
        // Verbose mode makes the service produce the progress lines that Run hands to output.
        spb.Tag(isc_spb_verbose);
        Run(spb, output);
        LetGo(database);
    }

    void Restore(const std::string& backupFile, const std::string& database,
                 const TServiceOutput& output) override
    {
        TXpb spb(Firebird::IXpbBuilder::SPB_START);
        spb.Tag(isc_action_svc_restore);
        spb.String(isc_spb_bkp_file, backupFile);
        spb.String(isc_spb_dbname, database);
        spb.Tag(isc_spb_verbose);
        // With the create option the restore fails if the database file already exists, instead of
        // replacing it.
        spb.Int(isc_spb_options, isc_spb_res_create);
        spb.String(isc_spb_res_access_mode, std::string(1, char(isc_spb_res_am_readwrite)));
        Run(spb, output);
        LetGo(database);
    }

private:
    static void WipeString(std::string& s)
    {
        // The volatile pointer keeps the compiler from dropping these writes as useless just
        // before the string is destroyed.
        volatile char* p = s.data();
        for (size_t i = 0; i < s.size(); ++i)
            p[i] = 0;
    }

    // A service's own attachments to a local file linger where its database says so (ALTER
    // DATABASE SET LINGER), keeping the file open in this process: an attachment of the
    // program's own, which never lingers, ends that.
    void LetGo(const std::string& database)
    {
        // Only the engine inside this process can keep the file open here; with a host the file
        // belongs to that server.
        if (!host_.empty())
            return;
        try {
            TDBDatabase db;
            db.SetDatabaseName(database);
            db.SetUserName(userName_);
            db.SetPassword(password_);
            db.Connect();
            db.Disconnect();
        } catch (const EDatabaseError&) {
            // A file the engine cannot open now is none it keeps open.
        }
    }

    Firebird::IService* Attach()
    {
        const std::string name = host_.empty()                    ? std::string("service_mgr")
                                 : host_.rfind("inet://", 0) == 0 ? host_ + "/service_mgr"
                                                                  : host_ + ":service_mgr";
        TXpb spb(Firebird::IXpbBuilder::SPB_ATTACH);
        if (!userName_.empty())
            spb.String(isc_spb_user_name, userName_);
        if (!password_.empty())
            spb.String(isc_spb_password, password_);
        // A local file is the engine's in this process, never a server's behind its back.
        if (host_.empty())
            spb.String(isc_spb_config, "Providers=Engine12");
        TStatus status;
        Firebird::IService* service = nullptr;
        {
            // The lock covers only the attach call itself and is free again before the status is
            // checked.
            std::lock_guard<std::mutex> guard(fbapi::ConnectLock());
            service = fbapi::Provider()->attachServiceManager(&status, name.c_str(), spb.Length(),
                                                              spb.Buffer());
        }
        try {
            status.Check();
        } catch (const EDatabaseError& e) {
            // The error is raised again with the host named and the password masked; the codes are
            // passed along so that callers can still tell the kinds of failure apart.
            throw EDatabaseError(
                fbapi::WithoutSecret(Format("Can't use the database services of \"%s\": %s",
                                            host_.empty() ? "(local)" : host_.c_str(), e.what()),
                                     password_),
                e.Codes());
        }
        return service;
    }

    // Starts the service and passes each line of its output on until it ends.
    void Run(TXpb& spb, const TServiceOutput& output)
    {
        TRef<Firebird::IService> service(Attach());
        TStatus status;
        service->start(&status, spb.Length(), spb.Buffer());
        status.Check();
        // Asks for one line of output per query; the call is repeated until a reply brings no
        // further text.
        const unsigned char request[] = {isc_info_svc_line};
        std::vector<unsigned char> reply(16384);
        for (;;) {
            service->query(&status, 0, nullptr, sizeof request, request,
                           static_cast<unsigned>(reply.size()), reply.data());
            status.Check();
            bool more = false;
            const unsigned char* p = reply.data();
            const unsigned char* end = p + reply.size();
            while (p < end && *p != isc_info_end) {
                const unsigned char item = *p++;
                if (item == isc_info_svc_line) {
                    if (end - p < 2)
                        break;
                    // The length is two bytes, low byte first: 05 00 means that five bytes of text
                    // follow.
                    const auto length = static_cast<size_t>(isc_portable_integer(p, 2));
                    p += 2;
                    // Without this check a wrong length would make the string below read past the
                    // end of the reply buffer.
                    if (length > static_cast<size_t>(end - p))
                        throw EDatabaseError("Malformed reply of the database services.");
                    // A line of length zero leaves more false, which is how the end of the output
                    // is recognised.
                    if (length > 0) {
                        more = true;
                        if (output)
                            output(std::string(reinterpret_cast<const char*>(p), length));
                    }
                    p += length;
                } else if (item == isc_info_truncated || item == isc_info_data_not_ready) {
                    // The service is still running but had no complete line to give, so the query
                    // is sent again.
                    more = true;
                    break;
                } else {
                    break;
                }
            }
            if (!more)
                break;
        }
        service->detach(&status);
        // A successful detach() has already released the interface, so TRef must give up its
        // pointer or its destructor would release it a second time. When an exception leaves
        // earlier, TRef does release it.
        service.Release();
    }

    // The reply is the item byte followed by a four-byte number, low byte first: 01 00 00 00 after
    // the item means running, four zero bytes mean ended.
    bool Running(Firebird::IService& service)
    {
        TStatus status;
        const unsigned char request[] = {isc_info_svc_running};
        unsigned char reply[16] = {};
        service.query(&status, 0, nullptr, sizeof request, request, sizeof reply, reply);
        status.Check();
        return reply[0] == isc_info_svc_running && isc_portable_integer(reply + 1, 4) != 0;
    }

    std::string host_;
    std::string userName_;
    std::string password_;
};

// The value after "name" and a tab at the start of a trimmed line; false when no line has it.
bool HeaderValue(const std::vector<std::string>& lines, std::string_view name, std::string& value)
{
    for (const std::string& line : lines) {
        const std::string_view trimmed = TrimBlanks(line);
        // The tab must follow the name directly, so a longer label that merely begins with the
        // same words does not match. For "Next transaction", a tab and "1234", value becomes
        // "1234".
        if (trimmed.size() > name.size() && trimmed.substr(0, name.size()) == name &&
            trimmed[name.size()] == '\t') {
            value = std::string(TrimBlanks(trimmed.substr(name.size() + 1)));
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<IDBServices> CreateDBServices(const std::string& host, const std::string& userName,
                                              const std::string& password)
{
    return std::make_unique<TDBServices>(host, userName, password);
}

TServiceDatabase SplitServiceDatabase(const std::string& databaseName)
{
    if (!IsRemoteDatabaseName(databaseName))
        return {{}, databaseName};
    if (databaseName.rfind("inet://", 0) == 0) {
        const size_t slash = databaseName.find('/', 7);
        if (slash == std::string::npos)
            return {databaseName, {}};
        return {databaseName.substr(0, slash), databaseName.substr(slash + 1)};
    }
    // The first colon divides: "h/3050:/data/a.fdb" gives "h/3050" and "/data/a.fdb", and later
    // colons stay in the path.
    const size_t colon = databaseName.find(':');
    return {databaseName.substr(0, colon), databaseName.substr(colon + 1)};
}

int64_t HeaderNextTransaction(const std::vector<std::string>& lines)
{
    std::string text;
    if (!HeaderValue(lines, "Next transaction", text))
        return 0;
    int64_t value = 0;
    if (!TryStrToInt64(text, value))
        throw EDatabaseError(Format(
            "Invalid next transaction number in the database statistics: \"%s\".", text.c_str()));
    return value < 0 ? INT64_C(2147483647) : value;
}

std::string HeaderAttributes(const std::vector<std::string>& lines)
{
    std::string text;
    // The result can be ignored because HeaderValue leaves text empty when nothing matches.
    HeaderValue(lines, "Attributes", text);
    return text;
}
