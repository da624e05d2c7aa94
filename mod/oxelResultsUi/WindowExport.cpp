#include "mod/oxelResultsUi/WindowExport.h"

#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"

int TWindowExcelExporter::GetCharWidth() const
{
    return window_ ? window_->fontMetrics().horizontalAdvance(QLatin1Char('0')) : 7;
}

bool TWindowExcelExporter::ConfirmLimit(const std::string& question)
{
    return TMessageBox::Show(window_, TMessageKind::Question, "Слишком большая таблица", question,
                             mbYes | mbNo, mbNo) == mbYes;
}

bool TWindowExcelExporter::OpenFile(const std::string& path)
{
    return OpenWithShell(path);
}
