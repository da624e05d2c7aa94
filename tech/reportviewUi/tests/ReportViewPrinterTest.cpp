/*
 * Checks what a report view sends to paper and to its preview, over one view of 120 records in two
 * groups. Row counts are read from the print job without a printer; page texts and owner-drawn
 * cells are counted through the option callbacks while a PDF goes to a temporary directory; the
 * preview is driven by a script queued before it opens. The fixture builds the view afresh for
 * each test, so a test may select, collapse or break it freely.
 */
#include "tech/reportviewUi/ReportViewPrinter.h"

#include <QAction>
#include <QGraphicsView>
#include <QPainter>
#include <QPrinter>
#include <QToolBar>
#include <QWidgetAction>
#include <deque>
#include <filesystem>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "tech/reportviewUi/tests/ReportViewUiTestSupport.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

class ReportViewPrinterTest : public TUiTest {
protected:
    void SetUp() override
    {
        view.MultiSelect = true;
        // The group is compared as text and the other fields by Value, the name and the bar
        // included.
        view.OnCompareFields = [](TReportRecord a, TReportRecord b, int field) {
            const auto& x = *static_cast<const TRow*>(a);
            const auto& y = *static_cast<const TRow*>(b);
            if (field == fGroup)
                return CompareUiText(x.Group, y.Group);
            return x.Value < y.Value ? -1 : x.Value > y.Value ? 1 : 0;
        };
        // Pointing failOn at a row makes reading its text throw, whichever field is asked for.
        view.OnGetFieldAsString = [this](TReportRecord r, int field) {
            const auto& x = *static_cast<const TRow*>(r);
            if (failOn == &x)
                throw Exception("Нет данных.");
            return field == fGroup  ? x.Group
                   : field == fName ? x.Name
                                    : std::to_string(x.Value) + " ";
        };
        // The fields are added in the order of the enum, since the callbacks get a field as a
        // number while the view definition below lists fields by name.
        AddReportField(view, "Group", TFieldAlignment::Left, "Группа", "", 80, 0, false, false,
                       true);
        AddReportField(view, "Value", TFieldAlignment::Right, "Результат, % ", "", 90, 1700, true,
                       false, true);
        AddReportField(view, "Name", TFieldAlignment::Left, "ФИО", "", 150, 0, false, false, true);
        AddReportField(view, "Bar", TFieldAlignment::Centre, "Диаграмма", "", 150, 0, true, true,
                       true);
        // One group level, then sorted by column 3 counted from 0 (Value), descending.
        AddReportViewDefinition(view, "Grouped", "Сгруппированный", "Group,Name,Bar,Value", 3, true,
                                1);
        view.BeginUpdate();
        // i % 3 is 0 for 0, 3 and so on up to 117, which puts 40 rows into А and leaves 80 for Б.
        for (int i = 0; i < 120; ++i) {
            rows.push_back({i % 3 ? "Б" : "А", i, "Тестируемый " + std::to_string(i)});
            view.AddRecord(&rows.back());
        }
        view.EndUpdate();
    }

    std::unique_ptr<QPrinter> PdfPrinter()
    {
        // Each call gives a new printer on the same path, so a second print in one test replaces
        // the first one's file.
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(dir.Path() + "/report.pdf"));
        return printer;
    }

    TReportView view;
    // The view is given pointers to these rows; a deque does not move its elements when more are
    // pushed at the end, as a vector would.
    std::deque<TRow> rows;
    const TRow* failOn = nullptr;
    TTempDir dir;
};

TEST_F(ReportViewPrinterTest, PrintsGroupsAsShownOrOpenAndTheSelectionOnly)
{
    view.CollapseAll();
    view.SetExpanded(*view.Root().Children[0], true);  // group А open, Б closed
    // A caption counts as a row. Mode 0 takes the groups as they stand, so the closed Б gives its
    // caption alone; Mode 1 opens it whatever the view shows.
    struct {
        int mode;
        bool selectedOnly;
        size_t rows;
    } const cases[] = {
        {0, false, 2 + 40},   // both captions and the 40 rows of А
        {1, false, 2 + 120},  // every group open
        {1, true, 1 + 2},     // the two selected rows of Б and their caption
    };
    // Neither 1 nor 2 divides by 3, so both rows are in Б. They are selected before all the cases
    // run, so the first two cases also show that a selection by itself does not narrow the job.
    view.Select(&rows[1], true);
    view.Select(&rows[2], true);
    for (const auto& c : cases) {
        TReportPrintOptions options;
        options.Mode = c.mode;
        options.SelectedOnly = c.selectedOnly;
        EXPECT_EQ(TReportViewPrinter(view, options).Rows().size(), c.rows)
            << c.mode << c.selectedOnly;
    }
}

TEST_F(ReportViewPrinterTest, EveryPageGetsItsHeaderAndFooterAndHiddenFieldsStayOff)
{
    std::vector<std::string> footers;
    int barsDrawn = 0;
    TReportPrintOptions options;
    options.Mode = 1;
    options.HiddenFields = {fBar};
    // The callback gets the page total with the first page already, and each call leaves one
    // footer, so the number of footers must equal the pages printed.
    options.OnPageText = [&](int page, int count) {
        footers.push_back(Format("Стр. %d из %d", page, count));
        return TPrintPageText{"Контрольная работа", "9-дек-2025 12:00", footers.back()};
    };
    options.OnDrawField = [&](QPainter&, const QRect&, TReportRecord, int) { ++barsDrawn; };
    TReportViewPrinter job(view, options);
    auto printer = PdfPrinter();
    const int pages = job.Print(*printer);
    EXPECT_GT(pages, 1);
    ASSERT_EQ(static_cast<int>(footers.size()), pages);
    EXPECT_EQ(footers.front(), Format("Стр. 1 из %d", pages));
    EXPECT_EQ(barsDrawn, 0) << "a hidden owner-drawn field is not drawn";
    EXPECT_GT(std::filesystem::file_size(dir.Path() + "/report.pdf"), 1000u);

    // With the bar shown again the counter goes from 0 to one call per record; captions draw none.
    options.HiddenFields.clear();
    TReportViewPrinter withBars(view, options);
    withBars.Print(*PdfPrinter());
    EXPECT_EQ(barsDrawn, 120);
}

TEST_F(ReportViewPrinterTest, AFailureOnTheWayLeavesTheViewAsItWas)
{
    // Row 7 is in Б, and Mode 1 opens every group, so the job must come to it.
    failOn = &rows[7];
    TReportPrintOptions options;
    options.Mode = 1;
    options.HiddenFields = {fBar, fName};
    // A copy is needed: a reference would follow the change it is meant to detect.
    const std::vector<int> fieldsBefore = view.ActiveView()->Fields;
    EXPECT_EQ(MessageOf([&] { TReportViewPrinter(view, options).Print(*PdfPrinter()); }),
              "Нет данных.");
    EXPECT_EQ(view.ActiveView()->Fields, fieldsBefore);
}

TEST_F(ReportViewPrinterTest, PreviewOpensThroughTheSeam)
{
    TReportPrintOptions options;
    options.Mode = 1;
    options.Title = std::string(300, 'x');
    options.OnPageText = [](int page, int count) {
        return TPrintPageText{"Контрольная работа", "9-дек-2025 12:00",
                              Format("Стр. %d из %d", page, count)};
    };
    options.OnDrawField = [](QPainter& p, const QRect& cell, TReportRecord, int) {
        p.fillRect(cell, Qt::green);
    };
    QString title;
    // The bar's buttons take no focus: the pages' menu holds every command of the bar, and
    // printing and zooming have the usual keys.
    int barCommands = 0;
    // Stays at -1 if the preview has no graphics view with an actions menu, which can never equal
    // a count of commands.
    int menuCommands = -1;
    QStringList keys;
    // The script must be queued first, because the call that opens the preview returns only once
    // the dialog is closed, here by reject().
    TModalDialog::QueueScript([&](QDialog& d) {
        title = d.windowTitle();
        for (const QToolBar* bar : d.findChildren<QToolBar*>())
            for (QAction* a : bar->actions())
                if (!a->isSeparator() && !qobject_cast<QWidgetAction*>(a)) {
                    ++barCommands;
                    if (!a->shortcut().isEmpty())
                        keys.push_back(a->shortcut().toString());
                }
        if (const auto* pages = d.findChild<QGraphicsView*>();
            pages && pages->contextMenuPolicy() == Qt::ActionsContextMenu) {
            menuCommands = 0;
            for (const QAction* a : pages->actions())
                menuCommands += a->isSeparator() ? 0 : 1;
        }
        d.reject();
    });
    PreviewReportView(nullptr, view, options);
    EXPECT_EQ(title, QString::fromUtf8("Предварительный просмотр"));
    EXPECT_GT(barCommands, 10);
    EXPECT_EQ(menuCommands, barCommands);
    // Sorted so that the order of the buttons on the bar does not matter.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"Ctrl++", "Ctrl+-", "Ctrl+P"}));
}

TEST_F(ReportViewPrinterTest, WindowLooks)
{
    TReportPrintOptions options;
    options.Mode = 1;
    options.Title = "Контрольная работа";
    AtTestFonts([&](const std::string& font) {
        // Every font opens a preview of its own, so a script is queued for each.
        TModalDialog::QueueScript([&](QDialog& d) {
            d.resize(900, 700);
            ExpectWindowFits(d, "report-print-preview-" + font);
            d.reject();
        });
        PreviewReportView(nullptr, view, options);
    });
}

}  // namespace
