/*
 * Checks what surrounds the export of a table: the question about one that is too large, the
 * opening of the finished file, and the save dialog used where no program opens it. The fixture
 * builds a view with one record and two definitions, of 300 columns and of two, and a test chooses
 * the case by the active one. The cache directory is moved to a temporary folder for the length of
 * each test.
 */
#include "mod/oxelResultsUi/WindowExport.h"

#include <deque>
#include <filesystem>

#include "tech/ui/FormUtils.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Declares every field to be text, so the cells take their content from the view's string callback
// and the 0 returned here carries no meaning.
class TTextExporter : public TWindowExcelExporter {
public:
    using TWindowExcelExporter::TWindowExcelExporter;

protected:
    double GetFieldAsFloat(TReportRecord, int) const override { return 0; }
    bool IsNumericField(int) const override { return false; }
    bool IsIntegerField(int) const override { return false; }
};

class WindowExportTest : public TUiTest {
protected:
    void SetUp() override
    {
        ClearShellOpenRequests();
        // A record is an untyped pointer, here to a std::string. The field number is ignored, so
        // all columns show the same text.
        view.OnGetFieldAsString = [](TReportRecord r, int) {
            return *static_cast<const std::string*>(r);
        };
        std::string names;
        for (int i = 0; i < 300; ++i) {
            AddReportField(view, "F" + std::to_string(i), TFieldAlignment::Left, "П", "", 70, 0,
                           false, false, true);
            names += (i ? ",F" : "F") + std::to_string(i);
        }
        AddReportViewDefinition(view, "Wide", "", names, -1, false, 0);
        AddReportViewDefinition(view, "Narrow", "", "F0,F1", -1, false, 0);
        view.AddRecord(&text);
        TMessageBox::ClearShown();
    }
    void TearDown() override
    {
        // The setting is not part of the fixture and would outlast it, so it is put back for the
        // tests that follow.
        SetDesktopProgramsForTests(true);
        TUiTest::TearDown();
    }

    TTempDir cache;
    // Declared after cache because it needs its path, and therefore destroyed before the folder
    // is.
    TEnvOverride cacheHome{"XDG_CACHE_HOME", cache.Path().c_str()};
    // The view is given this string's address, so it stands before the view and outlives it.
    std::string text = "=1+1";
    TReportView view;
    QWidget window;
};

TEST_F(WindowExportTest, AsksTheWindowAboutLimitsAndOpensTheFile)
{
    TTextExporter exporter(view, window);
    // The wide definition is still active here. Declining gives an empty path, and nothing is
    // opened.
    TMessageBox::SetNextAnswer(mbNo);
    EXPECT_EQ(exporter.Export({}, "Живой просмотр"), "");
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Слишком большая таблица");
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Question);
    EXPECT_EQ(TMessageBox::Shown()[0].Buttons, static_cast<unsigned>(mbYes | mbNo));
    EXPECT_TRUE(ShellOpenRequests().empty());

    view.SetActiveView(view.IndexOfView("Narrow"));
    const std::string path = exporter.Export({}, "Живой просмотр");
    EXPECT_EQ(ShellOpenRequests(), std::vector<std::string>{path});
    EXPECT_EQ(std::filesystem::path(path).filename().string(), "Живой просмотр.xlsx");
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Where the desktop has no program for spreadsheets the teacher keeps the file where he
// chooses, and the cache keeps no copy; a cancelled choice is no error.
TEST_F(WindowExportTest, WithoutASpreadsheetProgramTheTeacherSavesTheFile)
{
    SetDesktopProgramsForTests(false);
    view.SetActiveView(view.IndexOfView("Narrow"));
    TTextExporter exporter(view, window);
    const std::string target = cache.File("Ведомость.xlsx");
    TFileDialog::SetNextAnswer(target);
    const std::string path = exporter.Export({}, "Живой просмотр");
    ASSERT_TRUE(TFileDialog::LastRequest().has_value());
    EXPECT_EQ(TFileDialog::LastRequest()->Kind, TFileDialogKind::Save);
    // The title says why the table is not opened.
    EXPECT_EQ(TFileDialog::LastRequest()->Caption,
              "Сохранить таблицу (нет программы, открывающей файлы .xlsx)");
    EXPECT_EQ(std::filesystem::path(TFileDialog::LastRequest()->Directory).filename().string(),
              "Живой просмотр.xlsx");
    EXPECT_EQ(TFileDialog::LastRequest()->DefaultSuffix, "xlsx");
    EXPECT_GT(std::filesystem::file_size(target), 0u);
    // The returned path still names the copy in the cache, whose folder is already gone, and not
    // the file the teacher chose.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));

    // No value stands for a cancelled dialog.
    TFileDialog::SetNextAnswer(std::nullopt);
    EXPECT_NO_THROW(exporter.Export({}, "Живой просмотр"));
    EXPECT_TRUE(TMessageBox::Shown().empty());
}

}  // namespace
