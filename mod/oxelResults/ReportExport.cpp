/*
 * Writes report views and result matrices to .xlsx files through libxlsxwriter. Export picks the
 * fields, lets the user accept a cut to the size limits, obtains a path in a fresh folder, has
 * WriteWorkbook fill the file and then hands it over for opening. Both writers work through
 * TWorkbook, which owns the library's workbook, shares its cell formats and turns error codes into
 * exceptions. A writer must end with Close: a TWorkbook destroyed before that deletes its file.
 * Rows have to be written from top to bottom, because the workbook runs in constant-memory mode.
 */
#include "mod/oxelResults/ReportExport.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

namespace {

// The longest text a cell holds, in bytes (the writer refuses longer ones).
constexpr size_t kMaxCellText = 32767;

// Selects the number format and look of a cell; together with the alignment it is the key under
// which TWorkbook keeps its formats.
enum class TCellKind { Header, Integer, Decimal, Text };

// The sheet names the file's single sheet: at most this many characters.
constexpr size_t kMaxSheetName = 31;

// The switch has no default, so a value outside the listed alignments, possible only through a
// cast, falls out of it and raises the exception.
uint8_t ToXlsxAlignment(TFieldAlignment alignment)
{
    switch (alignment) {
    case TFieldAlignment::Left:
        return LXW_ALIGN_LEFT;
    case TFieldAlignment::Right:
        return LXW_ALIGN_RIGHT;
    case TFieldAlignment::Centre:
        return LXW_ALIGN_CENTER;
    }
    throw Exception(Format("AlignmentToExcelHorizontalAlignment: Bad argument %d.",
                           static_cast<int>(alignment)));
}

// Text as a cell holds it: trimmed, invalid UTF-8 replaced (it would spoil the whole file),
// cut on a character boundary.
std::string CellText(std::string_view text)
{
    // Trimming comes first, so surrounding blanks do not use up the length limit.
    text = TrimBlanks(text);
    std::string valid;
    if (!Utf8Valid(text)) {
        // Utf8Next moves pos past what it read, which is why the loop has no increment of its own;
        // each character is encoded anew into valid.
        for (size_t pos = 0; pos < text.size();)
            AppendUtf8(valid, Utf8Next(text, pos));
        // The view now points into valid, so valid must stay declared outside this block to live
        // until the return.
        text = valid;
    }
    return Utf8TruncateBytes(text, kMaxCellText);
}

// Owns one workbook with a single sheet from creation to Close. Formats and the sheet belong to
// the library's workbook and must not be used after it is closed.
class TWorkbook {
public:
    TWorkbook(const std::string& path, const std::string& title) : path_(path)
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
        book_ = workbook_new_opt(path.c_str(), &options);
        if (!book_)
            Fail(LXW_ERROR_CREATING_TMPFILE);
        sheet_ = workbook_add_worksheet(book_, SpreadsheetSheetName(title).c_str());
        if (!sheet_)
            Fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
    }
    // Reached with an open book only when Close was not called, normally because an exception is
    // unwinding. The book is still closed first, since that is what frees the library's memory,
    // and its result is ignored because the file is deleted anyway.
    ~TWorkbook()
    {
        if (book_) {
            workbook_close(book_);
            ::unlink(path_.c_str());  // a failed export leaves no half-written file
        }
    }
    // A copy would close the same workbook a second time.
    TWorkbook(const TWorkbook&) = delete;
    TWorkbook& operator=(const TWorkbook&) = delete;

    lxw_worksheet* Sheet() const { return sheet_; }

    // Returns the shared format for a kind and alignment, creating it on first request. Without
    // the cache every cell of a large table would add a format to the workbook.
    lxw_format* Format(TCellKind kind, TFieldAlignment alignment)
    {
        // For a new key the map inserts a null pointer, which marks the format as not yet created;
        // the reference lets the assignment below store it.
        auto& format = formats_[{kind, alignment}];
        if (!format) {
            format = workbook_add_format(book_);
            format_set_align(format, ToXlsxAlignment(alignment));
            switch (kind) {
            case TCellKind::Header:
                // "@" is the text format, so a caption made of digits stays text.
                format_set_num_format(format, "@");
                format_set_bg_color(format, 0xC0C0C0);
                format_set_font_color(format, LXW_COLOR_BLACK);
                format_set_border(format, LXW_BORDER_THIN);
                format_set_border_color(format, LXW_COLOR_BLACK);
                break;
            case TCellKind::Integer:
                format_set_num_format(format, "0");
                break;
            case TCellKind::Decimal:
                format_set_num_format(format, "0.00");
                break;
            case TCellKind::Text:
                format_set_num_format(format, "@");
                break;
            }
        }
        return format;
    }

    // Every call of the library that returns an error code goes through here, so that a failed
    // write ends the export instead of leaving a gap in the sheet.
    void Check(lxw_error error) const
    {
        if (error != LXW_NO_ERROR)
            Fail(error);
    }

    // Finishes the file. The library assembles the .xlsx only in workbook_close, so errors such as
    // a full disk may appear only here.
    void Close()
    {
        const lxw_error error = workbook_close(book_);
        // workbook_close frees the book even when it fails. Clearing the pointer before Fail
        // throws keeps the destructor from closing it again.
        book_ = nullptr;
        if (error != LXW_NO_ERROR) {
            ::unlink(path_.c_str());
            Fail(error);
        }
    }

private:
    // The message needs the global Format, written ::Format, because the member of the same name
    // hides it inside this class.
    [[noreturn]] void Fail(lxw_error error) const
    {
        throw Exception(
            ::Format("Не удалось записать файл \"%s\": %s.", path_.c_str(), lxw_strerror(error)));
    }

    std::string path_;
    // Null after Close, which tells the destructor that nothing is left to clean up.
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    std::map<std::pair<TCellKind, TFieldAlignment>, lxw_format*> formats_;
};

}  // namespace

// Cuts both counts in place, columns before rows. With 70000 rows and 300 columns the user gets
// two questions, and two acceptances leave 65536 and 256. Declining the second one returns false
// with columns already cut, so the counts should not be used after a refusal.
bool CheckExcelLimits(int& rows, int& columns,
                      const std::function<bool(const std::string& question)>& confirm)
{
    if (columns > kExcelMaxColumns) {
        if (!confirm(Format("Количество столбцов данных (%d) превышает ограничение на размер "
                            "таблицы Excel.\r\nБудут экспортированы только первые %d столбцов. "
                            "Продолжить?",
                            columns, kExcelMaxColumns)))
            return false;
        columns = kExcelMaxColumns;
    }
    if (rows > kExcelMaxRows) {
        if (!confirm(Format("Количество строк данных (%d) превышает ограничение на размер "
                            "таблицы Excel.\r\nБудут экспортированы только первые %d строк. "
                            "Продолжить?",
                            rows, kExcelMaxRows)))
            return false;
        rows = kExcelMaxRows;
    }
    return true;
}

// Keeps the display order of the active view; without an active view the result is empty, which
// Export reports as having no fields.
std::vector<int>
TReportViewExcelExporter::ExportedFields(const std::vector<int>& excludedFields) const
{
    std::vector<int> fields;
    if (const TReportViewDef* def = view_.ActiveView())
        for (int f : def->Fields)
            if (std::find(excludedFields.begin(), excludedFields.end(), f) == excludedFields.end())
                fields.push_back(f);
    return fields;
}

std::string TReportViewExcelExporter::Export(const std::vector<int>& excludedFields,
                                             const std::string& title)
{
    std::vector<int> fields = ExportedFields(excludedFields);
    if (fields.empty())
        throw Exception("Отсутствуют поля для экспорта.");
    // One more than the records, for the header row; a view without records still gives a sheet
    // with its captions.
    int rows = view_.RecordCount() + 1;
    int columns = static_cast<int>(fields.size());
    if (!CheckExcelLimits(rows, columns, [this](const std::string& q) { return ConfirmLimit(q); }))
        return {};
    // The count can only have shrunk, so this drops the last fields and never adds any.
    fields.resize(static_cast<size_t>(columns));
    // Asking for the path creates a folder, so it comes after the questions: a declined export
    // leaves nothing on disk.
    const std::string path = ExportFilePath(title);
    WriteWorkbook(path, fields, rows, title);
    // The file is complete by now and stays in its folder even if opening it fails.
    if (!OpenFile(path))
        throw Exception(Format("Не удалось открыть файл \"%s\" программой для электронных таблиц.",
                               path.c_str()));
    return path;
}

// Expects rows to include the header and to be no more than the record count plus one; the
// assertion after the walk checks this. An exception on the way leaves no file, thanks to the
// destructor of TWorkbook.
void TReportViewExcelExporter::WriteWorkbook(const std::string& path,
                                             const std::vector<int>& fields, int rows,
                                             const std::string& title) const
{
    TWorkbook book(path, title);
    lxw_worksheet* sheet = book.Sheet();
    // At least 1, as it is a divisor: a field 120 pixels wide with 8-pixel characters gets a
    // column of 15.
    const int charWidth = std::max(1, GetCharWidth());
    struct TColumn {
        int Field;
        bool Numeric;
        lxw_format* Format;
    };
    std::vector<TColumn> columns;
    for (size_t k = 0; k < fields.size(); ++k) {
        const int f = fields[k];
        const TReportField& field = view_.Field(f);
        const auto col = static_cast<lxw_col_t>(k);
        book.Check(worksheet_set_column(sheet, col, col, field.Width / charWidth, nullptr));
        book.Check(worksheet_write_string(sheet, 0, col, CellText(field.Caption).c_str(),
                                          book.Format(TCellKind::Header, field.Alignment)));
        const bool numeric = IsNumericField(f);
        const TCellKind kind = !numeric            ? TCellKind::Text
                               : IsIntegerField(f) ? TCellKind::Integer
                                                   : TCellKind::Decimal;
        // Kind and format are settled once per column, so the walk over the records need not ask
        // for them again at each cell.
        columns.push_back({f, numeric, book.Format(kind, field.Alignment)});
    }
    // Rows in order: the constant-memory writer cannot go back to an earlier row.
    int written = 0;
    TReportView::ForEachRecord(view_.Root(), [&](TReportRecord record) {
        // The callback cannot stop the walk, so records beyond the limit are visited and skipped.
        if (written >= rows - 1)
            return;
        // Incremented before use: the first record goes to row 1, below the header in row 0.
        const auto row = static_cast<lxw_row_t>(++written);
        for (size_t k = 0; k < columns.size(); ++k) {
            const TColumn& c = columns[k];
            const auto col = static_cast<lxw_col_t>(k);
            if (c.Numeric) {
                const double value = GetFieldAsFloat(record, c.Field);
                // A blank cell still carries the column's format, unlike a cell that is not
                // written at all.
                if (std::isnan(value) || value < 0)
                    book.Check(worksheet_write_blank(sheet, row, col, c.Format));
                else
                    book.Check(worksheet_write_number(sheet, row, col, value, c.Format));
            } else {
                // Always a string: a text beginning with "=" must not become a formula.
                book.Check(worksheet_write_string(
                    sheet, row, col, CellText(view_.GetFieldAsString(record, c.Field)).c_str(),
                    c.Format));
            }
        }
    });
    OX_ASSERT(written == rows - 1);
    book.Close();
}

// Negative values are written as numbers here, unlike in WriteWorkbook, and the size limits are
// not applied.
void WriteMatrixWorkbook(const std::string& path, const TMatrixSheet& matrix)
{
    TWorkbook book(path, matrix.Title);
    lxw_worksheet* sheet = book.Sheet();
    lxw_format* header = book.Format(TCellKind::Header, TFieldAlignment::Left);
    lxw_format* number = book.Format(matrix.Integer ? TCellKind::Integer : TCellKind::Decimal,
                                     TFieldAlignment::Right);
    if (matrix.FirstColumnWidth > 0)
        book.Check(worksheet_set_column(sheet, 0, 0, matrix.FirstColumnWidth, nullptr));
    for (size_t c = 0; c < matrix.HeaderRow.size(); ++c)
        book.Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                          CellText(matrix.HeaderRow[c]).c_str(), header));
    // The header cell and the values of a row are written together, before the next row, as the
    // constant-memory mode demands.
    for (size_t r = 0; r < matrix.HeaderColumn.size(); ++r) {
        const auto row = static_cast<lxw_row_t>(r + 1);
        book.Check(worksheet_write_string(sheet, row, 0, CellText(matrix.HeaderColumn[r]).c_str(),
                                          header));
        // A header without a row of values is kept and its cells stay unwritten.
        if (r >= matrix.Values.size())
            continue;
        for (size_t c = 0; c < matrix.Values[r].size(); ++c) {
            const double v = matrix.Values[r][c];
            const auto col = static_cast<lxw_col_t>(c + 1);
            book.Check(std::isnan(v) ? worksheet_write_blank(sheet, row, col, number)
                                     : worksheet_write_number(sheet, row, col, v, number));
        }
    }
    book.Close();
}

// The limit counts characters before trimming, so the result may be shorter than 31. For example,
// "'A/B'" first becomes "'A B'" and then "A B".
std::string SpreadsheetSheetName(std::string_view title)
{
    std::string name;
    size_t count = 0;
    for (size_t pos = 0; pos < title.size() && count < kMaxSheetName;) {
        const char32_t c = Utf8Next(title, pos);
        // Characters a sheet's name may not hold become spaces.
        if (c < 0x20 || std::u32string_view(U"[]:*?/\\").find(c) != std::u32string_view::npos)
            name += ' ';
        else
            AppendUtf8(name, c);
        ++count;
    }
    // Nor may it start or end with an apostrophe.
    name = std::string(TrimBlanks(name));
    while (!name.empty() && name.front() == '\'')
        name.erase(0, 1);
    while (!name.empty() && name.back() == '\'')
        name.pop_back();
    // Removing apostrophes can expose blanks that they enclosed, hence a second trim.
    name = std::string(TrimBlanks(name));
    return name.empty() ? "Отчёт" : name;
}

// A folder's age is taken from its last modification. With the default of 86400 seconds, one
// changed 25 hours ago goes and one changed an hour ago stays.
void RemoveOldExports(int64_t maxAgeSeconds)
{
    const std::string parent = GetAppCacheFolder() + "/export";
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    // With the error code passed, a missing parent folder yields an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        std::error_code ignored;
        const auto changed = entry.last_write_time(ignored);
        // An entry whose time cannot be read is left alone.
        if (ignored || now - changed < std::chrono::seconds(maxAgeSeconds))
            continue;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

std::string MakeExportFolder()
{
    const std::string parent = GetAppCacheFolder() + "/export";
    // mkdtemp creates only the last folder of a path, so the parent has to exist first.
    if (!ForceDirectories(parent))
        throw Exception(Format("Не удалось создать папку \"%s\".", parent.c_str()));
    std::string name = parent + "/XXXXXX";
    // mkdtemp overwrites the six X's in place, so name holds the real path afterwards. The folder
    // is new and open to its owner only, and two exports with the same title cannot collide.
    if (!::mkdtemp(name.data()))
        throw Exception(
            Format("Не удалось создать папку \"%s\": %s.", parent.c_str(), std::strerror(errno)));
    return name;
}

// Each call creates another folder, so call it once per file and keep the result.
std::string ExportFilePath(const std::string& title)
{
    return MakeExportFolder() + "/" + MakeValidFileName(TruncateWithEllipsis(title, 100)) + ".xlsx";
}
