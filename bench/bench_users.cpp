// The user import over "*": 3,000 users in 30 groups with passwords the server generates
// (and stores hashed). Prints the parsing of the text alone and the whole import (parse and
// ImportUsers), next to 3,000 password hashes computed in the same run, which the import
// cannot beat; then the time the user manager takes to fill its list with a group of 3,000.
//
// Usage: bench_users [database template] (default: the schema database of the build)

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchDatastore.h"
#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelToolsVisual/UserManagerForm.h"
#include "mod/oxelToolsVisual/UserTextFormat.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/SystemUi.h"

namespace {

using TSteady = std::chrono::steady_clock;

constexpr int kGroups = 30;
constexpr int kUsers = 3000;

double Seconds(TSteady::time_point start)
{
    return std::chrono::duration<double>(TSteady::now() - start).count();
}

// groups groups of users users in all, the users' names unique within their group.
std::vector<std::string> ImportText(const std::string& prefix, int groups, int users)
{
    std::vector<std::string> lines;
    for (int g = 0; g < groups; ++g) {
        lines.push_back(prefix + " " + std::to_string(g + 1) + ":");
        for (int u = 0; u < users / groups; ++u)
            lines.push_back("Фамилия" + std::to_string(u) + "\tИмя\tОтчество\tигнорируется");
    }
    return lines;
}

// The supervisor's password, hashed as the template's installation sets it.
void SetSupervisorPassword(const std::string& db, const std::string& password)
{
    TDBConnection c(nullptr, "", {"DBPath=" + db, "DBUserName=OXEL"}, false);
    c.StartTransaction();
    std::string salt, hash;
    MakePasswordHash(password, salt, hash);
    {
        auto q = c.NewQuery();
        q->SetSQL("UPDATE SUBJECTS SET PSW = NULL, PSW_SALT = :S, PSW_CODE = :C WHERE SID = 1");
        q->Param("S").SetString(salt);
        q->Param("C").SetString(hash);
        q->ExecSQL();
    }
    c.Commit();
}

bool Import(ToxAccountClient& client, const std::vector<std::string>& lines)
{
    const TUserImport parsed = ParseUserLines(lines, false);
    TSubjectList generated;
    int32_t failed = -1;
    std::string message;
    if (!client.ImportUsers(2, parsed.Entries, false, generated, failed, message)) {
        std::printf("import failed at %d: %s\n", failed, message.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication app(argc, argv);
    PrepareApplicationUi();
    // Nothing may wait for a click here: a question would raise instead.
    DialogSeams::SetTestMode(true);
    const std::string source = argc > 1 ? argv[1] : OX_DB_TEMPLATE_FILE;
    const TBenchDatastore datastore("bench_users", source);
    SetSupervisorPassword(datastore.db, "bench");
    const std::string& ini = datastore.ini;
    int rc = 0;
    datastore.Open();
    {
        THub hub(nullptr, {});
        hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
        ToxKernel kernel(ini, nullptr, hub);
        kernel.WaitForInitialization();
        auto transmitter =
            TTransmitter::CreateMatching("*", {}, "Администраторы\\Супервизор", "bench", true);
        ToxAccountClient client(*transmitter);

        const std::vector<std::string> text = ImportText("Группа", kGroups, kUsers);
        double parse = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = TSteady::now();
            const TUserImport parsed = ParseUserLines(text, false);
            parse = std::min(parse, Seconds(start));
            if (parsed.UserCount != kUsers)
                return 1;
        }
        auto start = TSteady::now();
        for (int i = 0; i < kUsers; ++i) {
            std::string salt, hash;
            MakePasswordHash("pw" + std::to_string(i), salt, hash);
        }
        const double hashing = Seconds(start);
        start = TSteady::now();
        if (!Import(client, text))
            rc = 1;
        const double import = Seconds(start);
        std::printf("users: %d in %d groups, passwords generated and hashed\n", kUsers, kGroups);
        std::printf("parsing the text:   %8.1f ms (target <= 50 ms)\n", parse * 1000);
        std::printf("the whole import:   %8.1f ms (%.2fx the anchor; target <= 2x)\n",
                    import * 1000, import / hashing);
        std::printf("anchor, %d hashes: %8.1f ms\n", kUsers, hashing * 1000);

        // One group of 3,000 users, filled into the manager's list.
        if (!Import(client, ImportText("Поток", 1, kUsers)))
            rc = 1;
        TMainForm main;
        TUserManagerForm form(client, true);
        form.show();
        auto* groups = form.findChild<QTreeWidget*>("lvGroups");
        auto* users = form.findChild<QTreeWidget*>("lvUsers");
        const auto found = groups->findItems(QString::fromUtf8("Поток 1"), Qt::MatchExactly);
        if (found.size() != 1)
            return 1;
        start = TSteady::now();
        groups->setCurrentItem(found.front(), 0, QItemSelectionModel::ClearAndSelect);
        while (users->topLevelItemCount() < kUsers && Seconds(start) < 30)
            QApplication::processEvents();
        std::printf("a group of %d users listed: %8.1f ms (target <= 200 ms)\n",
                    users->topLevelItemCount(), Seconds(start) * 1000);
    }
    return rc;
}
