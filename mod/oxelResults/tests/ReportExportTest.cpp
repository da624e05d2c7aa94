/*
 * Exercises the export of a report view to an .xlsx workbook and the helpers around it. The
 * workbook tests write a file and let Python's openpyxl print it back as text, so they compare
 * what another reader of the format sees. The exporter is subclassed to answer questions from a
 * list and to note the path it would open. The fixture points XDG_CACHE_HOME at a temporary
 * directory, under which the export folders are then expected. The view gets records as addresses
 * into a container of the fixture, so they must stay in place while the view is used.
 */
#include "mod/oxelResults/ReportExport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "testing/EnvOverride.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"

namespace {

// The view knows a record by its address alone; the callbacks in SetUp and GetFieldAsFloat cast
// that address back to this type.
struct TRow {
    std::string Name;
    double Part = 0;
    double Average = 0;
    std::string Group;
};

// The values follow the order of the AddReportField calls in SetUp, because callbacks and the list
// of fields to leave out refer to fields by number.
enum { fName, fPart, fAverage, fDiagram, fGroup };

// Reads the first sheet back: one line per cell of the first rows, then the column widths.
constexpr char kReadBack[] = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=sys.argv[2] == "dims")
ws = wb.worksheets[0]
print("size", ws.max_row, ws.max_column)
if sys.argv[2] != "dims":
    print("sheet", ws.title)
    for row in ws.iter_rows():
        for c in row:
            fill = c.fill.fgColor.rgb if c.fill.fill_type == "solid" else "-"
            print(c.coordinate, c.data_type, repr(c.value), c.number_format,
                  c.alignment.horizontal, fill)
    for k in sorted(ws.column_dimensions):
        print("width", k, ws.column_dimensions[k].width)
)";

// With "dims" the script opens the workbook read-only and prints just the size line, which spares
// a sheet of 65536 rows the dump of its cells. A failing script is recorded by the expectation,
// and its output is still returned, so the caller's comparison shows how far it got.
std::string ReadBack(const std::string& path, const std::string& mode = "cells")
{
    TFastMemoryStream input, output;
    const int code =
        ExecuteWithPipes("/usr/bin/python3", {"-c", kReadBack, path, mode}, input, output, 120000);
    EXPECT_EQ(code, 0) << "python3-openpyxl reads the file";
    return output.ToString();
}

class TTestExporter : public TReportViewExcelExporter {
public:
    using TReportViewExcelExporter::TReportViewExcelExporter;

    // Taken from the front, one per question. A question that finds the list empty trips the
    // assertion, so a test that expects no question simply leaves it empty.
    std::vector<bool> Answers;
    std::vector<std::string> Questions;
    bool OpenSucceeds = true;
    // Set even when OpenSucceeds is false, which lets the failure test build the expected message
    // from it.
    std::string Opened;

protected:
    double GetFieldAsFloat(TReportRecord record, int field) const override
    {
        const auto& row = *static_cast<const TRow*>(record);
        // Texts go through the view's string callback; a request for a field other than the two
        // numeric ones stops here.
        OX_ASSERT(field == fPart || field == fAverage);
        return field == fPart ? row.Part : row.Average;
    }
    // Column widths in the workbook test rest on this 7: fields 150, 80 and 70 wide give 21, 11
    // and 10 whole characters, and the file holds these plus 0.7109375.
    int GetCharWidth() const override { return 7; }
    bool IsNumericField(int field) const override { return field == fPart || field == fAverage; }
    // Decides the number format and not the value: Part gets "0" and Average "0.00", yet a Part of
    // 0.5 is read back as 0.5.
    bool IsIntegerField(int field) const override { return field == fPart; }
    bool ConfirmLimit(const std::string& question) override
    {
        Questions.push_back(question);
        OX_ASSERT(!Answers.empty());
        const bool answer = Answers.front();
        Answers.erase(Answers.begin());
        return answer;
    }
    bool OpenFile(const std::string& path) override
    {
        Opened = path;
        return OpenSucceeds;
    }
};

class ReportExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The blank added to the name must be gone in the workbook, and an empty name, here a
        // single blank, must come out as an empty cell. The "?" would show up in the dump if the
        // text of a numeric field were written instead of its number.
        view.OnGetFieldAsString = [](TReportRecord r, int field) -> std::string {
            const auto& row = *static_cast<const TRow*>(r);
            return field == fName ? row.Name + " " : field == fGroup ? row.Group : "?";
        };
        view.OnCompareFields = [](TReportRecord a, TReportRecord b, int field) {
            const auto& x = *static_cast<const TRow*>(a);
            const auto& y = *static_cast<const TRow*>(b);
            if (field == fGroup)
                return CompareUiText(x.Group, y.Group);
            // Other fields than Group compare by Part, which gives the order of the records inside
            // a group.
            return x.Part < y.Part ? -1 : x.Part > y.Part ? 1 : 0;
        };
        // Blanks around this caption and after the next one test that headers are trimmed.
        AddReportField(view, "Name", TFieldAlignment::Left, " Имя ", "", 150, 0, false, false,
                       true);
        AddReportField(view, "Part", TFieldAlignment::Right, "Верно, % ", "", 70, 1440, true, false,
                       true);
        AddReportField(view, "Average", TFieldAlignment::Right, "Среднее", "", 80, 1440, true,
                       false, true);
        AddReportField(view, "Diagram", TFieldAlignment::Centre, "Диаграмма", "", 80, 0, true, true,
                       true);
        AddReportField(view, "Group", TFieldAlignment::Centre, "Группа", "", 80, 0, false, false,
                       true);
        // Lists the fields in another order than they were added, so display order and field order
        // can't be confused. Counted from 0, position 3 is Part, by which the first test expects
        // descending rows inside the groups.
        AddReportViewDefinition(view, "Grouped", "Группы", "Group,Name,Diagram,Part,Average", 3,
                                true, 1);
    }

    TTempDir cache;
    // Declared after cache because its initializer needs cache's path. Members are destroyed in
    // reverse order, so the override goes before the directory it names.
    TEnvOverride cacheHome{"XDG_CACHE_HOME", cache.Path().c_str()};
    TReportView view;
    // A deque keeps the addresses of its elements when push_back adds more; a vector could move
    // them and leave the view with dangling records.
    std::deque<TRow> rows;
};

TEST_F(ReportExportTest, WritesTheViewInDisplayOrderWithTypesFormatsAndWidths)
{
    view.BeginUpdate();
    // The records bring the awkward values: a text that looks like a formula, NaN, an invalid
    // UTF-8 byte, a negative share and an empty name.
    for (TRow r : {TRow{"Петров", 0.5, 1.25, "Б"}, TRow{"=SUM(A1:A2)", 1, std::nan(""), "А"},
                   TRow{"Сидоров\xff", -100, 2.5, "Б"}, TRow{"", 0, 0, "А"}}) {
        // The loop variable ends with its iteration, so the view gets the address of the copy in
        // the deque.
        rows.push_back(r);
        view.AddRecord(&rows.back());
    }
    view.EndUpdate();
    view.CollapseAll();  // collapsed groups are exported too

    TTestExporter exporter(view);
    // The colon and the slash fit neither a file name nor a sheet name. The file name gets "_" for
    // them, the sheet name a blank, hence the two blanks after "Отчет" in the dump.
    const std::string path = exporter.Export({fDiagram}, "Отчет: группа 1/2");
    EXPECT_EQ(exporter.Opened, path);
    EXPECT_TRUE(exporter.Questions.empty());
    const std::filesystem::path file(path);
    EXPECT_EQ(file.filename().string(), "Отчет_ группа 1_2.xlsx");
    EXPECT_EQ(file.parent_path().parent_path().string(), cache.Path() + "/oxel/export");
    // The mask drops special bits such as set-group-ID, which a folder may inherit; what remains
    // must be 0700.
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // Cell lines hold coordinate, type, value, number format, alignment and fill. The size is the
    // header plus four records, by the view's five fields less Diagram.
    EXPECT_EQ(ReadBack(path),
              "size 5 4\n"
              "sheet Отчет  группа 1 2\n"  // named after the report, as a sheet may be
              // header: trimmed captions as text on silver, aligned as their columns
              "A1 s 'Группа' @ center FFC0C0C0\n"
              "B1 s 'Имя' @ left FFC0C0C0\n"
              "C1 s 'Верно, %' @ right FFC0C0C0\n"
              "D1 s 'Среднее' @ right FFC0C0C0\n"
              // group А first, then Б; inside a group Part descending
              "A2 s 'А' @ center -\n"
              "B2 s '=SUM(A1:A2)' @ left -\n"
              "C2 n 1 0 right -\n"
              "D2 n None 0.00 right -\n"  // not a number: empty
              "A3 s 'А' @ center -\n"
              "B3 n None @ left -\n"  // an empty text stays an empty cell
              "C3 n 0 0 right -\n"
              "D3 n 0 0.00 right -\n"
              "A4 s 'Б' @ center -\n"
              "B4 s 'Петров' @ left -\n"
              "C4 n 0.5 0 right -\n"
              "D4 n 1.25 0.00 right -\n"
              "A5 s 'Б' @ center -\n"
              "B5 s 'Сидоров\uFFFD' @ left -\n"  // a broken byte spoils no file
              "C5 n None 0 right -\n"            // negative: empty
              "D5 n 2.5 0.00 right -\n"
              // field width divided by the width of "0"
              "width A 11.7109375\n"
              "width B 21.7109375\n"
              "width C 10.7109375\n"
              "width D 11.7109375\n");
}

TEST_F(ReportExportTest, RefusesAViewWithoutFieldsAndReportsAFileItCannotOpen)
{
    rows.push_back({"a", 1, 1, "g"});
    view.AddRecord(&rows.back());
    TTestExporter exporter(view);
    // All five fields are left out. The error has to come before a folder is made, which the check
    // after it confirms.
    EXPECT_EQ(MessageOf([&] {
                  exporter.Export({fGroup, fName, fDiagram, fPart, fAverage}, "x");
              }),
              "Отсутствуют поля для экспорта.");
    EXPECT_FALSE(std::filesystem::exists(cache.Path() + "/oxel/export"));

    exporter.OpenSucceeds = false;
    // The open fails after the workbook has been written, so the exception reports a file that
    // exists.
    const std::string message = MessageOf([&] { exporter.Export({}, "Отчет"); });
    EXPECT_EQ(message, "Не удалось открыть файл \"" + exporter.Opened +
                           "\" программой для электронных таблиц.");
    EXPECT_TRUE(std::filesystem::exists(exporter.Opened)) << "the file stays for the user";
}

TEST(SpreadsheetSheetName, KeepsWhatASheetsNameMayHold)
{
    // Forbidden characters and the tab turn into blanks, then blanks and apostrophes at the ends
    // go, and a name left empty falls back to "Отчёт". The limit of 31 counts characters, not
    // bytes: the long Cyrillic title keeps 31 letters and blanks, about twice as many bytes in
    // UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"Живой просмотр", "Живой просмотр"},
        {"Отчет: группа [1/2]*?", "Отчет  группа  1 2"},
        {"'Итоги'", "Итоги"},
        {"a\tb\\c", "a b c"},
        {std::string(40, 'x'), std::string(31, 'x')},
        {"Ведомость результатов тестирования группы", "Ведомость результатов тестирова"},
        {" [] ", "Отчёт"},
        {"", "Отчёт"},
    };
    for (const auto& [title, name] : cases)
        EXPECT_EQ(SpreadsheetSheetName(title), name) << title;
}

// Exports hold students' names and marks: those of earlier days go at the next start.
TEST_F(ReportExportTest, OldExportsAreRemoved)
{
    const std::string old = MakeExportFolder(), fresh = MakeExportFolder();
    std::ofstream(old + "/Отчет.xlsx") << "x";
    std::ofstream(fresh + "/Отчет.xlsx") << "x";
    // Creating a file updates its folder's time, so the folder is set back after the file is
    // written. The file inside stays new, which shows that the folder's time alone is enough for
    // the removal.
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() -
                                              std::chrono::hours(25));
    RemoveOldExports();
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(fresh + "/Отчет.xlsx"));
}

// Each export gets a folder of its own, the file named after the title, cut short.
TEST_F(ReportExportTest, ExportFilesAreNamedAfterTheirTitles)
{
    const std::string longTitle(150, 'x');
    const std::filesystem::path first(ExportFilePath("Отчет: группа 1/2"));
    const std::filesystem::path second(ExportFilePath("Отчет: группа 1/2"));
    const std::filesystem::path cut(ExportFilePath(longTitle));
    EXPECT_EQ(first.filename().string(), "Отчет_ группа 1_2.xlsx");
    EXPECT_EQ(cut.filename().string(),
              MakeValidFileName(TruncateWithEllipsis(longTitle, 100)) + ".xlsx");
    // A title cut to 100 plus the five characters of ".xlsx" stays below this bound.
    EXPECT_LT(cut.filename().string().size(), 110u);
    // ExportFilePath makes the folder but not the file, which is left to the writer.
    for (const auto& path : {first, second, cut}) {
        EXPECT_EQ(path.parent_path().parent_path().string(), cache.Path() + "/oxel/export");
        EXPECT_TRUE(std::filesystem::is_directory(path.parent_path())) << path;
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    // The same title twice must give two folders, or the second export would overwrite the first.
    EXPECT_NE(first.parent_path(), second.parent_path());
}

TEST_F(ReportExportTest, AsksAboutColumnsAndRowsBeyondTheSheet)
{
    // Row counts here are data rows without the header. When both limits are passed, columns are
    // asked about first, so {true, false} accepts the columns and declines the rows.
    struct {
        int columns, rows;
        std::vector<bool> answers;
        int questions;
        bool exported;
        int wantRows, wantColumns;
    } const cases[] = {
        {300, 2, {true}, 1, true, 3, 256},           {300, 2, {false}, 1, false, 0, 0},
        {2, 65536, {true}, 1, true, 65536, 2},       {2, 65535, {}, 0, true, 65536, 2},
        {300, 65536, {true, false}, 2, false, 0, 0},
    };
    for (const auto& c : cases) {
        // The header takes a sheet row: 65535 data rows make 65536 and just fit, while 65536 make
        // 65537 and raise the question. Both variables are passed by reference and come back cut
        // to the limits.
        int rowsAsked = c.rows + 1, columns = c.columns;
        std::vector<std::string> questions;
        std::vector<bool> answers = c.answers;
        const bool go = CheckExcelLimits(rowsAsked, columns, [&](const std::string& q) {
            questions.push_back(q);
            const bool a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
        EXPECT_EQ(go, c.exported) << c.columns << "x" << c.rows;
        EXPECT_EQ(static_cast<int>(questions.size()), c.questions) << c.columns << "x" << c.rows;
        // A declined export has no sizes to compare; the zeros in those cases are fillers.
        if (go) {
            EXPECT_EQ(rowsAsked, c.wantRows);
            EXPECT_EQ(columns, c.wantColumns);
        }
    }
    int r = 70001, k = 300;
    std::vector<std::string> texts;
    CheckExcelLimits(r, k, [&](const std::string& q) {
        texts.push_back(q);
        return true;
    });
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Количество столбцов данных (300) превышает ограничение на размер таблицы "
                         "Excel.\r\nБудут экспортированы только первые 256 столбцов. Продолжить?",
                         "Количество строк данных (70001) превышает ограничение на размер таблицы "
                         "Excel.\r\nБудут экспортированы только первые 65536 строк. Продолжить?"}));
}

TEST_F(ReportExportTest, ExportsTheFirstFieldsAndRowsTheSheetHolds)
{
    // 300 fields, and 70,000 records in one field.
    for (int i = 0; i < 300; ++i)
        AddReportField(view, "F" + std::to_string(i), TFieldAlignment::Left, "F", "", 10, 0, false,
                       false, true);
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += (i ? ",F" : "F") + std::to_string(i);
    view.SetActiveView(AddReportViewDefinition(view, "Wide", "", wide, -1, false, 0));
    rows.push_back({"a", 1, 1, "g"});
    view.AddRecord(&rows.back());
    TTestExporter exporter(view);
    // One answer is enough, since the two rows fit and just the 300 columns exceed the sheet.
    exporter.Answers = {true};
    EXPECT_EQ(ReadBack(exporter.Export({}, "wide"), "dims"), "size 2 256\n");

    exporter.Answers = {false};
    EXPECT_EQ(exporter.Export({}, "wide"), "") << "declined: nothing written";

    // The record of the wide part is still in the view, so 70001 records and a header compete for
    // 65536 rows; the sheet ends up with the header and the first 65535.
    view.SetActiveView(AddReportViewDefinition(view, "Long", "", "Name", -1, false, 0));
    view.BeginUpdate();
    for (int i = 0; i < 70000; ++i) {
        rows.push_back({std::to_string(i), 0, 0, "g"});
        view.AddRecord(&rows.back());
    }
    view.EndUpdate();
    exporter.Answers = {true};
    EXPECT_EQ(ReadBack(exporter.Export({}, "long"), "dims"), "size 65536 1\n");
}

}  // namespace

namespace {

TEST_F(ReportExportTest, WritesAMatrixWithItsHeadersAndEmptyCells)
{
    // The first header text belongs to the corner, so HeaderRow is one longer than a line of
    // Values. With two lines of three values the sheet measures 3 by 4.
    TMatrixSheet sheet;
    sheet.HeaderRow = {"Вес верн., % ", "1-11 ", "2-11 ", "<A>"};
    sheet.HeaderColumn = {"Иванов И.", "Петров П."};
    // Coefficients may be negative; only NaN is an empty cell.
    sheet.Values = {{45.67, -100, 62.5}, {NAN, 0, 33.333}};
    sheet.FirstColumnWidth = 110.0 / 7;
    const std::string path = cache.Path() + "/m.xlsx";
    WriteMatrixWorkbook(path, sheet);
    const std::string cells = ReadBack(path);
    EXPECT_NE(cells.find("A1 s 'Вес верн., %' @ left FFC0C0C0\n"), std::string::npos) << cells;
    EXPECT_NE(cells.find("A2 s 'Иванов И.' @ left FFC0C0C0\n"), std::string::npos) << cells;
    EXPECT_NE(cells.find("B2 n 45.67 0.00 right -\n"), std::string::npos) << cells;
    EXPECT_NE(cells.find("C2 n -100 0.00 right -\n"), std::string::npos) << cells;
    EXPECT_NE(cells.find("B3 n None 0.00 right -\n"), std::string::npos) << cells;
    EXPECT_NE(cells.find("size 3 4\n"), std::string::npos) << cells;
    // Written to the same path again, so the second workbook has to replace the first.
    sheet.Integer = true;
    WriteMatrixWorkbook(path, sheet);
    // Whole numbers shown, the value kept.
    EXPECT_NE(ReadBack(path).find("B2 n 45.67 0 right -\n"), std::string::npos);
}

}  // namespace
