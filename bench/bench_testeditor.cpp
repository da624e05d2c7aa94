// The test editor on a stored test of 2,000 questions over "*": opening the window (load, tree,
// list) next to loading the test object alone (the anchor), measured in turns in the same run;
// deleting and moving 1,000 selected questions; a row selection until its editor shows.
// Medians of several runs.
//
// Usage: bench_testeditor [database template] (default: the schema database of the build).

#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/BenchDatastore.h"
#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelClients/StorageClient.h"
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
#include "tech/ui/AdvListView.h"
#include "tech/ui/SystemUi.h"

namespace {

constexpr int kQuestions = 2000;
constexpr int kRuns = 7;

// The callback runs between SetSQL and ExecSQL, when the statement's named parameters can be
// filled. Statements without parameters leave it out; the test before the call matters because
// invoking an empty std::function throws.
void Exec(TDBConnection& c, const std::string& sql, const std::function<void(TDBQuery&)>& bind = {})
{
    auto q = c.NewQuery();
    q->SetSQL(sql);
    if (bind)
        bind(*q);
    q->ExecSQL();
}

// The supervisor's password and a root folder.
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
    // The root folder's content is a "Dir" bag with a format number and no further values. The
    // inner block commits and destroys the writer before the stream is read into a string.
    TFastMemoryStream stream;
    {
        TBagWriter writer(stream, "Dir");
        writer.WriteFormat(2);
        writer.Commit();
    }
    const std::string bag = stream.ToString();
    // The OBJECTS row inserted next refers to this cell by its id, 1000. S is the bag's length in
    // bytes, taken from the same string that is bound as the blob.
    Exec(c, "INSERT INTO CELLS VALUES (1000, :S, :B, NULL)", [&](TDBQuery& q) {
        q.Param("S").SetInt32(static_cast<int32_t>(bag.size()));
        q.Param("B").SetBlob(bag);
    });
    Exec(c,
         "INSERT INTO OBJECTS VALUES (1, 0, 'Dir', 'Корень', 'КОРЕНЬ', 1, :D, :D, 1000, 'F', 'F')",
         [](TDBQuery& q) { q.Param("D").SetDateTime(46000); });
    // The root carries the rules the tree below it inherits.
    Exec(c, "UPDATE OBJECTS SET HAS_SECURITY = 'T' WHERE ID = 1");
    // The sequences restart above the ids written by hand here (cell 1000, object 1), so numbers
    // drawn from them later cannot collide with these rows.
    Exec(c, "ALTER SEQUENCE GEN_CELL RESTART WITH 2000");
    Exec(c, "ALTER SEQUENCE GEN_OBJ RESTART WITH 200000");
    // Everything above is one transaction: an exception on the way leaves none of it committed.
    c.Commit();
}

// A test of kQuestions questions with labels, in ten sections.
TID StoreTest()
{
    ToxTest test;
    test.Name = "Большой тест";
    for (int s = 0; s < 10; ++s) {
        auto section = std::make_unique<ToxSection>();
        section->SetName("Раздел " + std::to_string(s + 1));
        test.GetSection().AddSection(std::move(section));
    }
    // Every tenth question goes to a section, the others to the root. For i = 570, i / 10 % 10 is
    // 7, the eighth section. Each section so gets 20 questions and the root keeps 1,800, which the
    // row count check in main relies on.
    for (int i = 0; i < kQuestions; ++i) {
        auto q = TQuestion::CreateInstanceOf("TestQuestion");
        q->SetPoints(1 + i % 10);
        q->SetLabels({"метка" + std::to_string(i % 7)});
        // Most questions in the root, which the window lists at first.
        if (i % 10 == 0)
            test.GetSection().GetSections(i / 10 % 10).AddQuestion(std::move(q));
        else
            test.GetSection().AddQuestion(std::move(q));
    }
    // The 1 is the id of the root folder that Seed inserted, so seeding has to come first.
    return StorageClient().CreateObject(test, 1)->ID;
}

}  // namespace

// Returns 1 when the logon fails or a check in the measuring loop does not hold. Missing a printed
// target does not change the exit code. The environment variables are set before TApplication is
// constructed, because Qt chooses its platform plugin there; the 0 keeps a value the caller has
// already set.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("LANG", "ru_RU.UTF-8", 0);
    InitLinkedModules();
    const std::string source = argc > 1 ? argv[1] : OX_DB_TEMPLATE_FILE;
    const TBenchDatastore datastore("bench_testeditor", source);
    datastore.UsePrivateDesktopFolders();
    // Seeding uses its own direct connection and is finished before the datastore is opened and
    // the kernel starts on it.
    Seed(datastore.Params());
    datastore.Open();
    // Declared outside the block so that the hub, kernel and application are already destroyed
    // when it is returned.
    int rc = 0;
    {
        THub hub(nullptr, {});
        hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
        ToxKernel kernel(datastore.ini, nullptr, hub, {});
        kernel.WaitForInitialization();
        TApplication app(argc, argv);
        PrepareApplicationUi();
        auto main = std::make_unique<TMainForm>();
        std::unique_ptr<ToxWorkspace> workspace;
        try {
            // The password has to match the one Seed hashed for SID 1, otherwise the logon fails
            // and the benchmark ends here.
            workspace = ToxWorkspace::Create("*", {}, "Администраторы\\Супервизор", "supervisor");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "logon: %s\n", e.what());
            return 1;
        }
        const TID id = StoreTest();
        auto loadAlone = [id] { StorageClient().FindTypedObject<ToxTest>(id); };
        loadAlone();  // warm-up

        std::vector<double> load, open, remove, move, select;
        // Each round opens the stored test afresh and drops its changes unsaved, so the moves and
        // deletions of one round do not shrink the test for the next.
        for (int i = 0; i < kRuns; ++i) {
            load.push_back(Ms(loadAlone));
            ToxTestEditorForm* form = nullptr;
            // Processing the events inside the timed call counts the work that opening the window
            // leaves in the queue.
            open.push_back(Ms([&] {
                form = ToxTestEditorForm::OpenTest(id);
                QApplication::processEvents();
            }));
            std::vector<int> rows;
            // The modulo keeps every index within the list, but it can wrap round and give a row
            // twice. std::unique removes only adjacent repeats, hence the sort before it.
            for (int r = 0; r < 1000; ++r)
                rows.push_back(r * 2 % form->QuestionList().topLevelItemCount());
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            form->SelectRows(rows);
            // The rows were selected before the clock starts, so only the move itself is timed.
            move.push_back(Ms([&] { form->MoveQuestions(false); }));
            // Each round picks another row (0, 10, up to 60). The flush and the event processing
            // are inside the timing, because the step is meant to end with the editor in place.
            select.push_back(Ms([&] {
                form->SelectRows({i * 10});
                form->FlushSelectionChange();
                QApplication::processEvents();
            }));
            // Without an editor the selection time would mean nothing. The run still goes on and
            // prints its figures, but exits with 1.
            if (!form->EditorHost().Form())
                rc = 1;
            std::vector<int> again;
            for (int r = 0; r < 1000; ++r)
                again.push_back(r);
            form->SelectRows(again);
            remove.push_back(Ms([&] { form->DeleteSelectedQuestions(); }));
            // The window lists the root's questions: 2000 * 9 / 10 = 1,800, less the 1,000
            // deleted, leaves 800. The move before it only reorders rows and does not affect the
            // count.
            if (form->QuestionList().topLevelItemCount() != kQuestions * 9 / 10 - 1000)
                rc = 1;
            main->FreeAllWindows();  // unsaved: nothing is asked when all go at once
        }

        const double anchor = Median(load);
        std::printf("Test editor on a test of %d questions over \"*\", medians of %d runs\n",
                    kQuestions, kRuns);
        std::printf("  %-34s %8.1f ms (anchor)\n", "load the test alone", anchor);
        std::printf("  %-34s %8.1f ms  %.2f x load  (target: 3 x and 1000 ms)\n", "open the window",
                    Median(open), Median(open) / anchor);
        std::printf("  %-34s %8.1f ms  (target: 200 ms)\n", "move 1,000 selected down",
                    Median(move));
        std::printf("  %-34s %8.1f ms  (target: 200 ms)\n", "delete 1,000 selected",
                    Median(remove));
        std::printf("  %-34s %8.1f ms  (target: 50 ms)\n", "select a row until its editor shows",
                    Median(select));
        // The workspace goes first, then the main window, both while the application and the
        // kernel still exist.
        workspace.reset();
        main.reset();
    }
    return rc;
}
