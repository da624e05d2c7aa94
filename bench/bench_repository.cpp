// The repository editor over "*" on a repository of 2,000 tests: the editor opened (the
// repository loaded, one HEAD for every test, the rows filled), next to the two requests alone
// (the anchor), measured in the same run on the same database. Medians of several runs.
//
// Usage: bench_repository [database template] (default: the schema database of the build).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/BenchDatastore.h"
#include "kernel/Kernel.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelToolsVisual/RepositoryEditorForm.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/ui/SystemUi.h"

namespace {

// Must equal the ID of the folder that Seed inserts into OBJECTS, since the tests and the
// repository are created under it.
constexpr TID kRoot = 1;
constexpr int kTests = 2000;
// An odd count, so the sorted times have a single middle value.
constexpr int kRuns = 7;

// The supervisor's password and the root folder.
void Seed(const std::vector<std::string>& params)
{
    TDBConnection c(nullptr, "", params, false);
    c.StartTransaction();
    std::string salt, hash;
    // The password must stay the same as the one main passes to ToxWorkspace::Create, or the login
    // would not match the stored hash.
    MakePasswordHash("supervisor", salt, hash);
    auto q = c.NewQuery();
    q->SetSQL("UPDATE SUBJECTS SET PSW_SALT = :S, PSW_CODE = :C WHERE SID = 1");
    q->Param("S").SetString(salt);
    q->Param("C").SetString(hash);
    q->ExecSQL();
    TFastMemoryStream stream;
    {
        // The inner scope ends the writer's life before the stream is read, so the bytes taken
        // below are the finished bag.
        TBagWriter writer(stream, "Dir");
        writer.WriteFormat(2);
        writer.Commit();
    }
    const std::string bag = stream.ToString();
    q = c.NewQuery();
    // The cell gets the fixed number 1000, which the folder's row below refers to. S must be the
    // byte length of the blob in B.
    q->SetSQL("INSERT INTO CELLS VALUES (1000, :S, :B, NULL)");
    q->Param("S").SetInt32(static_cast<int32_t>(bag.size()));
    q->Param("B").SetBlob(bag);
    q->ExecSQL();
    q = c.NewQuery();
    // The folder is stored by hand because main needs a parent before it can create objects. The
    // name appears a second time in capitals, and the one parameter D fills both date columns.
    q->SetSQL("INSERT INTO OBJECTS VALUES (1, 0, 'Dir', 'Корень', 'КОРЕНЬ', 1, :D, :D, 1000, "
              "'T', 'F')");
    q->Param("D").SetDateTime(46000);
    q->ExecSQL();
    q = c.NewQuery();
    // Moves the generator past the hand-written cell 1000, so numbers it hands out from now on
    // cannot collide with it.
    q->SetSQL("ALTER SEQUENCE GEN_CELL RESTART WITH 2000");
    q->ExecSQL();
    // All the statements share one transaction, so other connections see the seeded rows together
    // or not at all.
    c.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("LANG", "ru_RU.UTF-8", 0);
    InitLinkedModules();
    const std::string source = argc > 1 ? argv[1] : OX_DB_TEMPLATE_FILE;
    const TBenchDatastore datastore("bench_repository", source);
    datastore.UsePrivateDesktopFolders();
    // Seeding uses its own connection and commits before the datastore is opened, so the login
    // data and the root folder are there when the kernel starts.
    Seed(datastore.Params());
    datastore.Open();
    // Declared outside the block so that the result survives the teardown of everything inside it.
    // The editor's row check turns it to 1.
    int rc = 0;
    {
        THub hub(nullptr, {});
        // The receiver is attached before the kernel is built on the hub, and the kernel is waited
        // for before anything uses it.
        hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
        ToxKernel kernel(datastore.ini, nullptr, hub, {});
        kernel.WaitForInitialization();
        TApplication app(argc, argv);
        PrepareApplicationUi();
        auto main = std::make_unique<TMainForm>();
        std::unique_ptr<ToxWorkspace> workspace;
        TOnlineStorageFacility storage;
        // Registers the address of a local object, so it has to be unset before that object goes
        // out of scope; the teardown below does so.
        SetStorageFacility(&storage);
        TID repositoryID = 0;
        TIDArray ids;
        try {
            workspace = ToxWorkspace::Create("*", {}, "Администраторы\\Супервизор", "supervisor");
            TRepository repository;
            repository.Name = "Сборник";
            for (int i = 0; i < kTests; ++i) {
                ToxTest test;
                test.Name = "Тест " + std::to_string(i);
                // Each test is stored by its own request, and ids keeps the new IDs in creation
                // order for the later HEAD request.
                ids.push_back(StorageClient().CreateObject(test, kRoot)->ID);
                // Every third item gets false and the others true: items 0 and 3 false, items 1,
                // 2, 4 and 5 true.
                repository.AddItem(std::make_unique<TRepositoryItem>(ids.back(), i % 3 != 0));
            }
            // The repository goes in after its tests, because its items carry the IDs that storing
            // the tests returned.
            repositoryID = StorageClient().CreateObject(repository, kRoot)->ID;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "setup: %s\n", e.what());
            return 1;
        }

        // The cache is cleared first, so that objects kept from an earlier round do not stand in
        // for the requests. One Head call covers all the IDs, and the counts are checked so that a
        // partial answer is never taken for a fast one.
        auto requestsAlone = [&] {
            StorageClient().ClearCache();
            const auto repository = StorageClient().FindTypedObject<TRepository>(repositoryID);
            std::vector<std::unique_ptr<ToxHeader>> headers;
            StorageClient().Head(ids, headers);
            if (headers.size() != ids.size() || repository->GetItemCount() != kTests)
                throw Exception("unexpected count");
        };
        // Starts from a cleared cache like the anchor, so the two times are comparable. Destroying
        // the form is part of the lambda and therefore of the measured time.
        auto openEditor = [&] {
            StorageClient().ClearCache();
            TRepositoryEditorForm* form = TRepositoryEditorForm::Open(repositoryID);
            QApplication::processEvents();
            // A wrong number of rows does not stop the run; the figures are still printed, but the
            // program returns 1.
            if (form->ListView().topLevelItemCount() != kTests)
                rc = 1;
            delete form;
        };
        // Both are run once unmeasured, so one-time costs of the first use do not enter the
        // samples.
        requestsAlone();  // warm-up
        openEditor();
        std::vector<double> anchor, open;
        for (int i = 0; i < kRuns; ++i) {
            // Anchor and editor alternate within each round, so a slow spell of the machine
            // touches both series and distorts their ratio less.
            anchor.push_back(Ms(requestsAlone));
            open.push_back(Ms(openEditor));
        }
        std::printf("Repository editor of %d tests over \"*\", medians of %d runs\n", kTests,
                    kRuns);
        std::printf("  %-34s %8.1f ms (anchor)\n", "load and HEAD alone", Median(anchor));
        std::printf("  %-34s %8.1f ms  %.2f x anchor  (target: 300 ms)\n", "editor opened",
                    Median(open), Median(open) / Median(anchor));
        // The order matters: the windows go first while the workspace still exists, then the
        // facility is unregistered, then the workspace and the main form are released, all before
        // the kernel and the hub leave scope.
        main->FreeAllWindows();
        SetStorageFacility(nullptr);
        workspace.reset();
        main.reset();
    }
    return rc;
}
