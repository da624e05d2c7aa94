// The results viewer against the in-process kernel: the archive fixture is stored through the
// server, read back by the viewer's own storage source, and every built-in report shows the
// same cells as its golden text.

#include <gtest/gtest.h>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelResults/ArchiveLayouts.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/SysUtils.h"
#include "testing/ArchiveFixture.h"
#include "testing/LoggedWorkspace.h"
#include "testing/MemoryLog.h"
#include "testing/UiTestEnvironment.h"

OX_REGISTER_CLASS(TTestFolder);

namespace {

using namespace storetest;

constexpr char kSupervisor[] = "Администраторы\\Супервизор";
constexpr char kSupervisorPassword[] = "supervisor";

class ArcViewerKernelTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (IsSkipped())
            return;
        Start();
        ApplyShortMonthNames();  // as the program's main window does
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
        workspace = ToxWorkspace::Create<TLoggedWorkspace>("*", {}, kSupervisor,
                                                           kSupervisorPassword, wsLog);
    }
    void TearDown() override
    {
        if (main)
            main->FreeAllWindows();
        main.reset();
        workspace.reset();
        StoreFixture::TearDown();
    }

    // Stores a work in the top folder with its source questions 0 and 1 inside it (question
    // 2 is not kept, as when a work outlives its test's questions).
    static void StoreWork(ToxArcTest& work)
    {
        const TID id = StorageClient().CreateObject(work, kTop)->ID;
        for (int base = 0; base < 2; ++base) {
            auto q = std::make_unique<TTestQuestion>();
            q->GetQuestion().SetText("Текст " + std::to_string(base + 1));
            TStoredQuestion stored;
            stored.Name = std::to_string(base);
            stored.SetQuestion(std::move(q));
            StorageClient().CreateObject(stored, id);
        }
    }

    TMemoryLog wsLog;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxWorkspace> workspace;
};

TEST_F(ArcViewerKernelTest, StoredWorksShowTheGoldenReports)
{
    StoreWork(*arc_fixture::FirstWork());
    StoreWork(*arc_fixture::SecondWork());

    auto& form = *new TArcViewerForm;  // the main window frees it
    ToxCatalog catalog;
    ToxHeader folder;
    folder.ID = kTop;
    folder.ClassName = "TestFolder";
    catalog.Add(folder);
    ASSERT_TRUE(form.LoadWorks(catalog));
    ASSERT_EQ(form.Container().Headers.size(), 2u);

    const auto layouts = BuildDefaultLayouts();
    for (int i = 0; i < 14; ++i) {
        const auto& layout =
            dynamic_cast<const TReportArchiveProcessorLayout&>(*layouts[size_t(i)]);
        SCOPED_TRACE(layout.Name);
        EXPECT_EQ(arc_fixture::ReportCells(form.Container(), layout),
                  arc_fixture::ReadGoldenReport(OX_ARC_REPORTS_DIR, i));
    }
    // The source questions come from the works' stored questions; one not kept reads as none.
    const TID first = form.Container().Headers[0]->WorkID;
    const std::unique_ptr<TQuestion> kept = form.Source().ReadQuestion(first, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetText(), "Текст 2");
    EXPECT_EQ(form.Source().ReadQuestion(first, 2), nullptr);
}

}  // namespace
