/*
 * Puts an exported table in front of the user. HandOverSpreadsheet tries the desktop's program
 * first and falls back to a save dialog. The exporter's overrides supply the column width, the
 * answer to a limit question and that same hand-over.
 */
#include "mod/oxelResultsUi/WindowExport.h"

#include <QDir>

#include <filesystem>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"

void HandOverSpreadsheet(QWidget* window, const std::string& path)
{
    if (DesktopHasProgramFor(path) && OpenWithShell(path))
        return;
    // No program for spreadsheets: the file is the teacher's to keep, not the cache's. The
    // title says why a save dialog comes up where a table was expected.
    const std::optional<std::string> target = TFileDialog::GetSaveFileName(
        window, "Сохранить таблицу (нет программы, открывающей файлы .xlsx)",
        QDir::homePath().toStdString() + "/" + ExtractFileName(path),
        "Электронные таблицы (*.xlsx)", "xlsx");
    if (!target)
        return;
    std::error_code error;
    std::filesystem::copy_file(path, *target, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error)
        throw Exception(Format("Не удалось сохранить файл \"%s\": %s.", target->c_str(),
                               error.message().c_str()));
    // Removes the whole folder around the file, so path must lie in a folder of its own. An error
    // is ignored here because the copy is already made.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), error);
}

int TWindowExcelExporter::GetCharWidth() const
{
    // The QPointer turns null once the window is destroyed; the width is then 7.
    return window_ ? window_->fontMetrics().horizontalAdvance(QLatin1Char('0')) : 7;
}

bool TWindowExcelExporter::ConfirmLimit(const std::string& question)
{
    return TMessageBox::Show(window_, TMessageKind::Question, "Слишком большая таблица", question,
                             mbYes | mbNo, mbNo) == mbYes;
}

bool TWindowExcelExporter::OpenFile(const std::string& path)
{
    HandOverSpreadsheet(window_, path);
    return true;
}
