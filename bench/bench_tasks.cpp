// The task manager with 1,000 tasks over "*": the main thread's time per refresh (the polled
// list taken, the rows redisplayed, the selection and the scroll position restored), p50 and
// p95, next to the bare LISTTASKS round trip in the same run (the anchor).
//
// Usage: bench_tasks [database template] (default: the schema database of the build)

#include <QApplication>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchDatastore.h"
#include "kernel/Kernel.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelToolsVisual/TaskForms.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/SystemUi.h"

namespace {

using TSteady = std::chrono::steady_clock;

constexpr int kTasks = 1000;
constexpr int kRounds = 60;

double Ms(TSteady::time_point start)
{
    return std::chrono::duration<double, std::milli>(TSteady::now() - start).count();
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// The supervisor's password, and kTasks tasks of his below the top folder, each a test
// service object that the task rows point to.
void Seed(const std::string& db)
{
    TDBConnection c(nullptr, "", {"DBPath=" + db, "DBUserName=OXEL"}, false);
    c.StartTransaction();
    std::string salt, hash;
    MakePasswordHash("bench", salt, hash);
    auto exec = [&](const std::string& sql) {
        auto q = c.NewQuery();
        q->SetSQL(sql);
        q->ExecSQL();
    };
    exec(Format("UPDATE SUBJECTS SET PSW = NULL, PSW_SALT = '%s', PSW_CODE = '%s' WHERE SID = 1",
                salt.c_str(), hash.c_str()));
    // Listing reads the services' headers only: they share one cell.
    const long long cellID = 900000;
    exec("INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (900000, 1, 'x', NULL)");
    for (int i = 0; i < kTasks; ++i) {
        const long long id = 900000 + i;
        const std::string name = Format("+Служба %d", i);
        exec(Format("INSERT INTO OBJECTS VALUES (%lld, 1, 'TestService', '%s', UPPER('%s'), 1, "
                    "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, %lld, 'F', 'F')",
                    id, name.c_str(), name.c_str(), cellID));
        exec(Format("INSERT INTO TM_TASKS VALUES (%lld, 1, 'Супервизор', '', '', "
                    "'Администраторы', CURRENT_TIMESTAMP, 'Тест номер %d', 'Группа %d')",
                    id, i, i % 40));
    }
    c.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication app(argc, argv);
    PrepareApplicationUi();
    DialogSeams::SetTestMode(true);
    const std::string source = argc > 1 ? argv[1] : OX_DB_TEMPLATE_FILE;
    const TBenchDatastore datastore("bench_tasks", source);
    Seed(datastore.db);
    datastore.Open();
    THub hub(nullptr, {});
    hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
    ToxKernel kernel(datastore.ini, nullptr, hub);
    kernel.WaitForInitialization();
    auto transmitter =
        TTransmitter::CreateMatching("*", {}, "Администраторы\\Супервизор", "bench", true);
    ToxTaskClient client(*transmitter);

    std::vector<double> anchor;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = TSteady::now();
        if (client.ListTasks(false)->GetTaskCount() != kTasks)
            return 1;
        anchor.push_back(Ms(start));
    }

    TMainForm main;
    std::vector<double> refresh;
    {
        TTaskManagerForm form(*transmitter, true);
        form.resize(900, 500);
        form.show();
        QApplication::processEvents();
        auto* view = form.findChild<QTreeWidget*>("lvTasks");
        view->setCurrentItem(view->topLevelItem(kTasks / 2));
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        for (int i = 0; i < kRounds; ++i) {
            std::unique_ptr<TTaskDescriptorList> list = client.ListTasks(false);  // the poller's
            const auto start = TSteady::now();
            form.TakeList(std::move(list), {});
            QApplication::processEvents();  // the repaint belongs to the refresh
            refresh.push_back(Ms(start));
        }
        if (form.SelectedTask() == nullptr || view->topLevelItemCount() != kTasks)
            return 1;
    }
    std::printf("task manager, %d tasks over \"*\", %d refreshes\n", kTasks, kRounds);
    std::printf("refresh on the main thread: p50 %7.2f ms, p95 %7.2f ms (target p95 <= 50 ms)\n",
                Percentile(refresh, 0.5), Percentile(refresh, 0.95));
    std::printf("anchor, LISTTASKS round trip: p50 %7.2f ms, p95 %7.2f ms\n",
                Percentile(anchor, 0.5), Percentile(anchor, 0.95));
    return 0;
}
