// "Назначить тест" for a supervisor who may assign to 3,000 students: the time from the call
// until the dialog is shown (GETSTUDENTINFO, the sort, the list filled, the profile selector),
// next to GETSTUDENTINFO alone measured in the same run; then the slowest of 3,000 ticks.
//
// Usage: bench_assign [database template] (default: the schema database of the build)

#include <QApplication>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchDatastore.h"
#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelProfilesUi/AssignForm.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ProcessUtils.h"
#include "tech/bag/Bag.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/SystemUi.h"

namespace {

using TSteady = std::chrono::steady_clock;

// The students take SIDs 1000 to 3999, clear of kGroup and of SID 1, the supervisor's row that
// Seed updates.
constexpr int kStudents = 3000;
constexpr long long kGroup = 302;
constexpr TID kTest = 10;

double Seconds(TSteady::time_point start)
{
    return std::chrono::duration<double>(TSteady::now() - start).count();
}

// A group of kStudents users, each of them and the group assignable by the supervisor, and
// the supervisor's password.
void Seed(const std::string& db)
{
    TDBConnection c(nullptr, "", {"DBPath=" + db, "DBUserName=OXEL"}, false);
    // All rows go in under one transaction and take effect together at the Commit that ends Seed.
    c.StartTransaction();
    const auto exec = [&](const std::string& sql) {
        auto q = c.NewQuery();
        q->SetSQL(sql);
        q->ExecSQL();
    };
    exec(Format("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (%lld, 1, 'Поток', "
                "'ПОТОК')",
                kGroup));
    exec(Format("INSERT INTO TM_SUBJECT_ACL VALUES (%lld, 1, 'A', 'T')", kGroup));
    // 7919 shares no factor with 3000, so (i * 7919) % kStudents gives each number from 0 to 2999
    // once, out of order: i = 1 gives 1919, i = 2 gives 838. The surnames are therefore distinct
    // and not stored in name order, which leaves the sort real work.
    for (int i = 0; i < kStudents; ++i) {
        const long long sid = 1000 + i;
        exec(Format("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
                    "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW) "
                    "VALUES (%lld, 2, 'Фамилия%d', 'Имя', 'Отчество', 'ФАМИЛИЯ%d', 'ИМЯ', "
                    "'ОТЧЕСТВО', %lld, 'x')",
                    sid, (i * 7919) % kStudents, (i * 7919) % kStudents, kGroup));
        exec(Format("INSERT INTO TM_SUBJECT_ACL VALUES (%lld, 1, 'A', 'T')", sid));
    }
    // A test at the top without stored profiles: the selector offers the default one.
    const std::string bag = WriteObjectToString(ToxTest());
    // The bag is binary, so it goes in as a parameter and not inside the SQL text. Cell 1000 is
    // the one the OBJECTS row below names in its CELL_ID.
    auto cell = c.NewQuery();
    cell->SetSQL("INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (1000, :S, :B, NULL)");
    cell->Param("S").SetInt32(static_cast<int32_t>(bag.size()));
    cell->Param("B").SetBlob(bag);
    cell->ExecSQL();
    exec(Format("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, "
                "OBJECT_NAME_UPPER, VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, "
                "HAS_NESTED_SECURITY) VALUES (%lld, 0, 'oxTest', 'Алгебра', 'АЛГЕБРА', 1, "
                "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1000, 'T', 'F')",
                static_cast<long long>(kTest)));
    // The password hashed here has to be the one main passes when it logs in as the supervisor.
    std::string salt, hash;
    MakePasswordHash("bench", salt, hash);
    auto q = c.NewQuery();
    q->SetSQL("UPDATE SUBJECTS SET PSW = NULL, PSW_SALT = :S, PSW_CODE = :C WHERE SID = 1");
    q->Param("S").SetString(salt);
    q->Param("C").SetString(hash);
    q->ExecSQL();
    c.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin while the application object is constructed, so QT_QPA_PLATFORM
    // has to be set before this line. The 0 passed to setenv keeps a value the caller has already
    // set.
    TApplication app(argc, argv);
    PrepareApplicationUi();
    DialogSeams::SetTestMode(true);
    const std::string source = argc > 1 ? argv[1] : OX_DB_TEMPLATE_FILE;
    const TBenchDatastore datastore("bench_assign", source);
    Seed(datastore.db);
    datastore.Open();
    int rc = 0;
    {
        // The block destroys the clients, the transmitter, the kernel and the hub, in that order,
        // while the application and the datastore still exist.
        THub hub(nullptr, {});
        hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
        ToxKernel kernel(datastore.ini, nullptr, hub);
        kernel.WaitForInitialization();
        auto transmitter =
            TTransmitter::CreateMatching("*", {}, "Администраторы\\Супервизор", "bench", true);
        ToxTaskClient tasks(*transmitter);
        ToxStorageClient storage(*transmitter, 0);

        // The fastest of five calls is kept, so a slow first call does not inflate the anchor; 1e9
        // is only a start that any real time undercuts.
        double command = 1e9;
        size_t subjects = 0;
        for (int i = 0; i < 5; ++i) {
            TSubjectList list;
            const auto start = TSteady::now();
            tasks.GetStudentInfo(list);
            command = std::min(command, Seconds(start));
            subjects = list.size();
        }
        // The dialog's time is the best of three openings, while slowestTick is the maximum and
        // allTicks the sum over the ticks of all three.
        double shown = 1e9;
        double slowestTick = 0;
        double allTicks = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = TSteady::now();
            // The script is queued first because AssignTest returns only after the dialog has
            // closed. It holds start and the totals by reference, so it must run within this round
            // of the loop.
            TModalDialog::QueueScript([&](QDialog& d) {
                // The time is taken before anything else, so finding the list and ticking its rows
                // do not count as opening the dialog.
                shown = std::min(shown, Seconds(start));
                auto* rows = d.findChild<QListWidget*>("lvStudents");
                for (int r = 0; r < rows->count(); ++r) {
                    const auto tick = TSteady::now();
                    // Slots connected directly to the list's change signals run inside this call
                    // and are part of the tick's time; repainting waits for the event loop and is
                    // not.
                    rows->item(r)->setCheckState(Qt::Checked);
                    const double took = Seconds(tick);
                    slowestTick = std::max(slowestTick, took);
                    allTicks += took;
                }
                // Rejecting ends the dialog as cancelled, which lets AssignTest return and the
                // next round begin.
                d.reject();
            });
            TAssignForm::AssignTest(tasks, storage, kTest, "Алгебра", 0);
        }
        // Only too few subjects make the run fail; the time targets are printed, not enforced.
        // More than kStudents is accepted, since the group is assignable too.
        if (subjects < static_cast<size_t>(kStudents))
            rc = 1;
        std::printf("subjects offered: %zu\n", subjects);
        // The ratio compares best with best: 0.6 s shown against a 0.4 s command prints 1.50x.
        std::printf(
            "dialog shown:        %8.1f ms (%.2fx the anchor; target < 1000 ms and <= 2x)\n",
            shown * 1000, shown / command);
        std::printf("anchor, GETSTUDENTINFO: %8.1f ms\n", command * 1000);
        std::printf("slowest of %zu ticks: %8.2f ms (target < 16 ms)\n", subjects,
                    slowestTick * 1000);
        // The sum covers three dialogs with a row per subject: 9 s over 3 x 3000 ticks is a mean
        // of 1 ms.
        std::printf("mean tick:            %8.2f ms\n",
                    allTicks * 1000 / 3 / static_cast<double>(subjects));
    }
    return rc;
}
