// The navigator on a folder of 10,000 objects over "*": the refresh of the window, one re-sort
// by another column and the selection of 1,000 IDs, next to the LIST command alone, measured
// in the same run on the same database (the anchor). Medians of several runs.
//
// Usage: bench_navigator [database template] (default: the schema database of the build).

#include <stdlib.h>
#include <unistd.h>

#include <QHeaderView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/BenchDatastore.h"
#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/ui/SystemUi.h"

// Seeds a fresh datastore over a direct database connection, then starts a hub, a kernel and the
// offscreen main form in this same process and logs on as a client. One folder serves every
// measurement: the plain listing and the form's refresh take turns, then come the column clicks,
// then the selection. The seed must be committed before the datastore is opened and the kernel
// started, and the form is opened only after the logon. Wrong figures do not fail the run; a
// failed logon or a wrong selection count gives exit code 1.
class TBenchDoc : public TStoredObject {
    OX_CLASS(TBenchDoc, TStoredObject);
};
OX_REGISTER_CLASS(TBenchDoc);

namespace {

// Must differ from 1, the root, and stay below 100, where the IDs of the seeded objects begin.
constexpr TID kFolder = 10;
// Must share no factor with 7919 or 37, or names and selected IDs would repeat. The last object
// gets ID 99 + kObjects, which has to stay below the 200000 where GEN_OBJ restarts.
constexpr int kObjects = 10000;
constexpr int kRuns = 7;

void Exec(TDBConnection& c, const std::string& sql, const std::function<void(TDBQuery&)>& bind = {})
{
    auto q = c.NewQuery();
    q->SetSQL(sql);
    // Calling an empty std::function throws, so statements without parameters skip the binding.
    if (bind)
        bind(*q);
    q->ExecSQL();
}

std::string Bag()
{
    TFastMemoryStream stream;
    {
        // The inner block ends the writer's life before the stream is read.
        TBagWriter writer(stream, "BenchDoc");
        writer.WriteFormat(2);
        writer.Commit();
    }
    return stream.ToString();
}

// The supervisor's password, the root, the folder and its objects of varied names and sizes.
void Seed(const std::vector<std::string>& params)
{
    TDBConnection c(nullptr, "", params, false);
    c.StartTransaction();
    std::string salt, hash;
    MakePasswordHash("supervisor", salt, hash);
    Exec(c, "UPDATE SUBJECTS SET PSW_SALT = :S, PSW_CODE = :C WHERE SID = 1", [&](TDBQuery& q) {
        q.Param("S").SetString(salt);
        q.Param("C").SetString(hash);
    });
    const std::string bag = Bag();
    // The literal 1000 is repeated in every OBJECTS row below, so all objects share this one cell.
    Exec(c, "INSERT INTO CELLS VALUES (1000, :S, :B, NULL)", [&](TDBQuery& q) {
        q.Param("S").SetInt32(static_cast<int32_t>(bag.size()));
        q.Param("B").SetBlob(bag);
    });
    auto insert = c.NewQuery();
    // One prepared statement serves all rows. :N fills both the name and its upper-case form, :D
    // both date columns.
    insert->SetSQL("INSERT INTO OBJECTS VALUES (:ID, :C, :K, :N, UPPER(:N), 1, :D, :D, 1000, 'F', "
                   "'F')");
    auto add = [&](TID id, TID container, const char* cls, const std::string& name, double date) {
        insert->Param("ID").SetInt64(id);
        insert->Param("C").SetInt64(container);
        insert->Param("K").SetString(cls);
        insert->Param("N").SetString(name);
        insert->Param("D").SetDateTime(date);
        insert->ExecSQL();
    };
    add(1, 0, "Dir", "Корень", 46000);
    add(kFolder, 1, "Dir", "Большая папка", 46000);
    // Names in a scrambled order, a folder every 50 objects.
    for (int i = 0; i < kObjects; ++i) {
        // 7919 and 10000 have no common factor, so each key from 0 to 9999 comes up exactly once:
        // i = 1 gives 7919, i = 2 gives 15838 % 10000 = 5838.
        const int key = (i * 7919) % kObjects;
        // The date follows the key, not the ID: key 5838 becomes 46000 + 58.38 days.
        add(100 + i, kFolder, i % 50 == 0 ? "Dir" : "BenchDoc", "Объект " + std::to_string(key),
            46000 + key / 100.0);
    }
    // The root carries the rules the tree below it inherits.
    Exec(c, "UPDATE OBJECTS SET HAS_SECURITY = 'T' WHERE ID = 1");
    // Both sequences restart above the IDs inserted by hand, so that generated ones cannot collide
    // with them.
    Exec(c, "ALTER SEQUENCE GEN_CELL RESTART WITH 2000");
    Exec(c, "ALTER SEQUENCE GEN_OBJ RESTART WITH 200000");
    c.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("LANG", "ru_RU.UTF-8", 0);
    InitLinkedModules();
    const std::string source = argc > 1 ? argv[1] : OX_DB_TEMPLATE_FILE;
    const TBenchDatastore datastore("bench_navigator", source);
    datastore.UsePrivateDesktopFolders();
    Seed(datastore.Params());
    const std::string& ini = datastore.ini;
    datastore.Open();
    int rc = 0;
    {
        THub hub(nullptr, {});
        hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
        ToxKernel kernel(ini, nullptr, hub, {});
        kernel.WaitForInitialization();
        TApplication app(argc, argv);
        PrepareApplicationUi();
        auto main = std::make_unique<TMainForm>();
        std::unique_ptr<ToxWorkspace> workspace;
        try {
            // The password has to be the text that Seed hashed.
            workspace = ToxWorkspace::Create("*", {}, "Администраторы\\Супервизор", "supervisor");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "logon: %s\n", e.what());
            return 1;
        }

        std::vector<double> list, refresh, resort, select;
        auto listAlone = [] {
            ToxCatalog catalog;
            StorageClient().List(kFolder, catalog);
            if (catalog.GetHeaderCount() != kObjects)
                throw Exception("unexpected count");
        };
        TNavigatorForm* form = TNavigatorForm::Open(kFolder);
        // Handles the events left by opening the form, so the first timed run does not pay for
        // them.
        QApplication::processEvents();
        listAlone();  // warm-up
        // The anchor and the refresh in turns, so both see the same state of the machine.
        for (int i = 0; i < kRuns; ++i) {
            list.push_back(Ms(listAlone));
            refresh.push_back(Ms([&] { form->RefreshItems(); }));
        }
        QHeaderView* header = form->ListView().header();
        for (int i = 0; i < kRuns; ++i)
            resort.push_back(Ms([&] { emit header->sectionClicked(i % 2 ? 1 : 3); }));
        TIDArray ids;
        // 37 has no common factor with 10000, so the 1,000 IDs are distinct, as the size check
        // below requires; i = 271 wraps from 10027 to ID 127.
        for (int i = 0; i < 1000; ++i)
            ids.push_back(100 + (i * 37) % kObjects);
        for (int i = 0; i < kRuns; ++i)
            select.push_back(Ms([&] { form->SelectIDs(ids); }));
        if (form->SelectedIDs().size() != 1000)
            rc = 1;

        const double anchor = Median(list);
        std::printf("Navigator on a folder of %d objects over \"*\", medians of %d runs\n",
                    kObjects, kRuns);
        std::printf("  %-28s %8.1f ms (anchor)\n", "LIST alone", anchor);
        std::printf("  %-28s %8.1f ms  %.2f x LIST  (target: 2 x and 300 ms)\n", "refresh",
                    Median(refresh), Median(refresh) / anchor);
        std::printf("  %-28s %8.1f ms  (target: 100 ms)\n", "re-sort by another column",
                    Median(resort));
        std::printf("  %-28s %8.1f ms\n", "select 1,000 IDs", Median(select));
        // The windows go first, while the workspace still exists, then the workspace, then the
        // main form; the application, kernel and hub follow at the end of the block.
        main->FreeAllWindows();
        workspace.reset();
        main.reset();
    }
    return rc;
}
