// Report views.
// (a) A live view of 3,000 respondents on the offscreen platform (the tree view shown): merges
//     of 3,000 and of 100 changed rows, each re-sorting and laying the view out once; p50/p95
//     per merge next to a std::stable_sort of the same rows with the same comparison.
// (b) The spreadsheet export of 65,535 rows x 20 fields (10 numbers, 10 texts) next to a plain
//     loop of the writer library writing the same cells; the process's peak memory after each.
//
// Usage: bench_reportview [-merges 40] [-rows 65535]

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <xlsxwriter.h>

#include <sys/resource.h>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "mod/oxelResults/ProgressPoller.h"
#include "mod/oxelResults/ReportExport.h"
#include "tech/core/ProcessUtils.h"
#include "tech/reportviewUi/ReportViewWidget.h"

namespace {

using TSteady = std::chrono::steady_clock;

// The double representation keeps fractions of a millisecond, which a plain duration cast to
// milliseconds would cut off.
double Ms(TSteady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value, so sorting does not disturb the caller's vector. The index is p
// times the count, rounded down and capped at the last element: of 40 samples, 0.5 picks index 20
// and 0.95 picks index 38. It needs at least one sample.
double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// ru_maxrss is the high-water mark of the process, in kilobytes on Linux. It never falls, so a
// figure read after a later step also covers the earlier ones, and each step's peak must be read
// before the next step starts.
long PeakRssMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Builds one respondent from the caller's generator, so the data depends only on the seed and on
// the order of the draws. Adding or moving a draw changes every respondent after it.
std::unique_ptr<ToxRespondent> MakeRespondent(TSID sid, std::mt19937& random)
{
    static const char* const lastNames[] = {"Иванов", "Петров",   "Сидоров", "Кузнецов", "Смирнов",
                                            "Попов",  "Васильев", "Соколов", "Михайлов", "Новиков"};
    auto r = std::make_unique<ToxRespondent>();
    r->SID = sid;
    r->LastName = lastNames[random() % 10];
    r->FirstName = "Имя" + std::to_string(random() % 50);
    r->MiddleName = "Отчество";
    r->GroupSID = 1000 + static_cast<TSID>(random() % 30);
    r->GroupName = "Группа " + std::to_string(r->GroupSID);
    r->WeightTotal = 40;
    // The range is 0 to 40, so the done weight never exceeds the total of 40.
    r->WeightDone = static_cast<int32_t>(random() % 41);
    // The + 1 keeps the divisor above zero when nothing is done, and lets the right weight reach
    // the done weight: for 0 done the result is 0, for 40 done it is 0 to 40.
    r->WeightRight = static_cast<float>(random() % static_cast<unsigned>(r->WeightDone + 1));
    r->Deadline = 46000.6;
    return r;
}

void BenchMerges(int merges)
{
    const int kRespondents = 3000;
    // A fixed seed gives each run of the program the same rows and the same changes.
    std::mt19937 random(7);
    TReportView view;
    TProgressMonitor monitor(view, {});
    SetUpLiveReportView(view, monitor.Progress());
    TReportViewWidget widget(view);
    widget.resize(1000, 700);
    widget.show();
    {
        // The first merge fills the empty view and its events are processed before any clock
        // starts, so the timed merges work on a view that is already laid out.
        ToxWorkProgress first;
        first.ServerTime = 46000.5;
        for (int i = 0; i < kRespondents; ++i)
            first.AddRespondent(MakeRespondent(i + 1, random));
        monitor.MergeProgress(first, 1);
        QApplication::processEvents();
    }
    std::printf("live view of %d respondents, view \"%s\", sorted by the result\n", kRespondents,
                view.ActiveView()->Title.c_str());
    // The first pass replaces the whole set of respondents, the second touches a small part of it.
    // Both run on the same view, so the second starts from the state the first left.
    for (int delta : {kRespondents, 100}) {
        std::vector<double> mergeMs, sortMs;
        for (int m = 0; m < merges; ++m) {
            ToxWorkProgress incoming;
            // 86400 is the number of seconds in a day, so with time counted in days each merge is
            // one second later than the one before: m = 39 adds 39 seconds.
            incoming.ServerTime = 46000.5 + m / 86400.0;
            for (int i = 0; i < delta; ++i) {
                // A full merge covers SIDs 1 to 3000 once each. A small one draws from the same
                // range, so it changes existing rows and adds none.
                const auto sid =
                    static_cast<TSID>(delta == kRespondents ? i + 1 : random() % kRespondents + 1);
                // Random draws can repeat a SID. The repeat is dropped, so a small merge may carry
                // slightly fewer than 100 rows.
                if (incoming.FindRespondent(sid))
                    continue;
                incoming.AddRespondent(MakeRespondent(sid, random));
            }
            const auto start = TSteady::now();
            monitor.MergeProgress(incoming, m + 2);
            QApplication::processEvents();  // the view lays itself out and paints
            mergeMs.push_back(Ms(TSteady::now() - start));

            // The pointers are collected again after each merge, outside both timed spans, and
            // start in the order in which the monitor's progress holds the respondents.
            std::vector<const ToxRespondent*> rows;
            for (int i = 0; i < monitor.Progress().GetRespondentCount(); ++i)
                rows.push_back(&monitor.Progress().GetRespondents(i));
            const auto sortStart = TSteady::now();
            // Testing for > 0 puts the larger result first. Equal rows compare false both ways, as
            // a strict ordering requires, and the stable sort keeps them in their starting order.
            std::stable_sort(
                rows.begin(), rows.end(), [&](const ToxRespondent* a, const ToxRespondent* b) {
                    return LiveCompareFields(monitor.Progress(), *a, *b, lvPartRight) > 0;
                });
            sortMs.push_back(Ms(TSteady::now() - sortStart));
        }
        std::printf(
            "  merge of %4d rows: p50 %6.2f ms  p95 %6.2f ms   |  std::stable_sort of %d rows: "
            "p50 %6.2f ms  p95 %6.2f ms\n",
            delta, Percentile(mergeMs, 0.5), Percentile(mergeMs, 0.95), kRespondents,
            Percentile(sortMs, 0.5), Percentile(sortMs, 0.95));
    }
}

// One exported row. Fields 0 to 9 of the view map to Text and fields 10 to 19 to Number, and the
// view's callback and the exporter both rely on this split.
struct TCell {
    std::string Text[10];
    double Number[10];
};

// Feeds the exporter from TCell records and answers its questions in code: the limit is confirmed
// and opening the file does nothing, so no dialog or other program enters the measured time.
class TBenchExporter : public TReportViewExcelExporter {
public:
    using TReportViewExcelExporter::TReportViewExcelExporter;

protected:
    double GetFieldAsFloat(TReportRecord record, int field) const override
    {
        // The record must be a TCell pointer and the field 10 to 19; field 12 reads Number[2].
        return static_cast<const TCell*>(record)->Number[field - 10];
    }
    int GetCharWidth() const override { return 7; }
    bool IsNumericField(int field) const override { return field >= 10; }
    // Fields 15 to 19 count as both numeric and integer, fields 10 to 14 as numeric only.
    bool IsIntegerField(int field) const override { return field >= 15; }
    bool ConfirmLimit(const std::string&) override { return true; }
    bool OpenFile(const std::string&) override { return true; }
};

void BenchExport(int rows)
{
    // The view keeps the addresses of these elements as its records, so the vector gets its full
    // size here and must not grow later. Declared before the view, it also outlives it.
    std::vector<TCell> cells(static_cast<size_t>(rows));
    std::mt19937 random(11);
    for (auto& c : cells)
        for (int k = 0; k < 10; ++k) {
            c.Text[k] = "Текст " + std::to_string(random() % 100000);
            // Gives values from 0 to 99.99 with two decimals: a draw of 1234 becomes 12.34.
            c.Number[k] = static_cast<double>(random() % 10000) / 100;
        }
    TReportView view;
    std::string names;
    for (int k = 0; k < 20; ++k) {
        AddReportField(view, "F" + std::to_string(k), TFieldAlignment::Left, "Поле", "", 80, 0,
                       false, false, true);
        // Builds the comma-separated list "F0,F1,...,F19"; only the first name goes in without a
        // comma.
        names += (k ? ",F" : "F") + std::to_string(k);
    }
    AddReportViewDefinition(view, "All", "Все", names, -1, false, 0);
    // Indexes Text directly, so it is valid for fields 0 to 9 only; the numbers are read through
    // GetFieldAsFloat.
    view.OnGetFieldAsString = [](TReportRecord r, int field) {
        return static_cast<const TCell*>(r)->Text[field];
    };
    view.BeginUpdate();
    for (const auto& c : cells)
        view.AddRecord(&c);
    view.EndUpdate();
    const std::string folder =
        std::filesystem::temp_directory_path().string() + "/bench_reportview";
    std::filesystem::create_directories(folder);
    std::printf("export of %d rows x 20 fields (peak memory before: %ld MB)\n", rows, PeakRssMb());

    // The anchor: the writer library alone, the same cells and formats, rows in order.
    auto start = TSteady::now();
    {
        lxw_workbook_options options{};
        // In this mode the library writes a row out once a later one is begun and keeps only the
        // current row in memory, so cells must be written row by row, as the loops below do.
        options.constant_memory = LXW_TRUE;
        lxw_workbook* book = workbook_new_opt((folder + "/plain.xlsx").c_str(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
        lxw_format* text = workbook_add_format(book);
        format_set_num_format(text, "@");
        lxw_format* number = workbook_add_format(book);
        format_set_num_format(number, "0.00");
        for (lxw_col_t k = 0; k < 20; ++k)
            worksheet_write_string(sheet, 0, k, "Поле", text);
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < 20; ++k) {
                // Row 0 holds the headings, so record r goes to row r + 1.
                const auto row = static_cast<lxw_row_t>(r + 1);
                const auto col = static_cast<lxw_col_t>(k);
                if (k < 10)
                    worksheet_write_string(sheet, row, col,
                                           cells[static_cast<size_t>(r)].Text[k].c_str(), text);
                else
                    worksheet_write_number(sheet, row, col,
                                           cells[static_cast<size_t>(r)].Number[k - 10], number);
            }
        // Closing assembles the file and frees the workbook with its sheet and formats, so it
        // belongs inside the timed span.
        workbook_close(book);
    }
    const double plainMs = Ms(TSteady::now() - start);
    // Read before the export runs, because the peak can only rise and would otherwise include the
    // exporter's memory.
    const long plainPeak = PeakRssMb();

    TBenchExporter exporter(view);
    std::vector<int> fields;
    for (int k = 0; k < 20; ++k)
        fields.push_back(k);
    start = TSteady::now();
    exporter.WriteWorkbook(folder + "/export.xlsx", fields, rows + 1, "Отчёт");
    const double exportMs = Ms(TSteady::now() - start);
    std::printf("  plain writer loop: %8.1f ms (peak %ld MB)\n", plainMs, plainPeak);
    // A ratio above 1 means the export took longer than the plain loop. The peak here covers the
    // whole process so far, the plain loop included.
    std::printf("  report view export: %7.1f ms (peak %ld MB)  ratio %.2f\n", exportMs, PeakRssMb(),
                exportMs / plainMs);
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    int merges = 40, rows = 65535;
    // Options come in name and value pairs. The bound i + 1 < argc means a last option without a
    // value is ignored, as are unknown names.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "-merges"))
            merges = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-rows"))
            rows = std::atoi(argv[i + 1]);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application object must exist before BenchMerges creates a widget. Its constructor
    // adopts the locale of the environment on Unix, which is why the numeric locale is set after
    // it and not before.
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // figures with "."
    BenchMerges(merges);
    BenchExport(rows);
    return 0;
}
