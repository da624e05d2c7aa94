/*
 * Supplies the live list of respondents with its fields, its three view definitions, its cell
 * texts and its sort order. The setup function registers the fields and hooks two callbacks into
 * the view; from then on the view passes a record and a field index, and the callbacks turn the
 * record back into a respondent and switch on the index. Remaining time comes from the work's
 * progress object, not from the respondent, which is why that object goes along with every call.
 */
#include "mod/oxelResults/LiveViewReport.h"

#include <cmath>

#include "mod/oxelBase/SessionRecords.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/reportview/ReportView.h"

namespace {

// The view's records are untyped pointers, so nothing but ToxRespondent objects may be put into a
// view set up here.
const ToxRespondent& Row(TReportRecord record)
{
    return *static_cast<const ToxRespondent*>(record);
}

}  // namespace

// In the default rounding mode exact halves go to the even number: 0.125 gives 12 and 0.375 gives
// 38.
int RoundPercent(double part)
{
    return static_cast<int>(std::nearbyint(part * 100));
}

// A negative time gives an empty cell. One second left becomes 60,940 ms and shows 00:01, exactly
// 90 minutes stay 01:30, and zero shows 00:00. Hours are not wrapped at 24.
std::string FormatTimeRemaining(TDateTime timeRemaining)
{
    if (timeRemaining < 0)
        return {};
    // 59.94 seconds more: a minute that has started counts as a whole one.
    const double ms = std::floor((timeRemaining + 0.00069375) * 86400000.0 + 0.5);
    const auto minutes = static_cast<int64_t>(ms / 60000);
    return Format("%02lld:%02lld", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
}

// The texts of the right-aligned fields end in a space, as their captions do.
std::string LiveFieldAsString(const TReportView& view, const ToxWorkProgress& progress,
                              const ToxRespondent& row, int field)
{
    switch (field) {
    case lvSID:
        return std::to_string(row.SID);
    case lvGroupSID:
        return std::to_string(row.GroupSID);
    case lvName:
        return row.GetFullName();
    case lvGroupName:
        return row.GroupName;
    case lvFinished:
        return row.Finished ? "T" : "F";
    case lvBanned:
        return row.Banned ? "T" : "F";
    case lvPartRight:
        return std::to_string(RoundPercent(row.GetPartRight())) + " ";
    case lvPartWrong:
        return std::to_string(RoundPercent(row.GetPartWrong())) + " ";
    // This field is marked as drawn in the field table and has no text of its own.
    case lvDiagram:
        return {};
    case lvShortName:
        return row.GetShortName();
    // The place is not stored with the respondent; it is asked from the view each time, so it
    // follows the current sorting.
    case lvN:
        return std::to_string(view.DisplayPosition(&row) + 1) + " ";
    case lvTimeRemaining:
        return FormatTimeRemaining(progress.GetTimeRemaining(row));
    case lvIP:
        return FormatIPAddress(row.LastIP);
    case lvRegDate:
        return FormatDateTime("hh:nn:ss d-mmm-yyyy ", row.RegDate);
    case lvLastDate:
        return FormatDateTime("hh:nn:ss d-mmm-yyyy ", row.LastDate);
    case lvMark:
        return row.Mark + " ";
    default:
        return "<unknown>";
    }
}

// Returns the ascending order. Names and groups fall back on an identifier when the texts are
// equal, so that different people or groups do not compare as equal.
int LiveCompareFields(const ToxWorkProgress& progress, const ToxRespondent& a,
                      const ToxRespondent& b, int field)
{
    int c = 0;
    switch (field) {
    case lvSID:
        return CompareValues(a.SID, b.SID);
    case lvGroupSID:
        return CompareValues(a.GroupSID, b.GroupSID);
    // Reversing the bytes makes the lowest byte of the stored number the most significant one.
    // Stored 0x0200000A and 0x0100000B thus compare as 0x0A000002 and 0x0B000001, and the first
    // sorts lower although its raw number is larger.
    case lvIP:
        return CompareValues(SwapByteOrder(a.LastIP), SwapByteOrder(b.LastIP));
    // The short name sorts by the full name too, so people who share surname and initials still
    // come in the order of their full names.
    case lvName:
    case lvShortName:
        c = CompareUiText(a.GetFullName(), b.GetFullName());
        return c != 0 ? c : CompareValues(a.SID, b.SID);
    case lvGroupName:
        c = CompareUiText(a.GroupName, b.GroupName);
        return c != 0 ? c : CompareValues(a.GroupSID, b.GroupSID);
    case lvFinished:
        return CompareValues(a.Finished, b.Finished);
    case lvBanned:
        return CompareValues(a.Banned, b.Banned);
    // The diagram has no value of its own and sorts by the share of right answers.
    case lvPartRight:
    case lvDiagram:
        return CompareValues(a.GetPartRight(), b.GetPartRight());
    case lvPartWrong:
        return CompareValues(a.GetPartWrong(), b.GetPartWrong());
    case lvTimeRemaining:
        return CompareValues(progress.GetTimeRemaining(a), progress.GetTimeRemaining(b));
    case lvRegDate:
        return CompareValues(a.RegDate, b.RegDate);
    case lvLastDate:
        return CompareValues(a.LastDate, b.LastDate);
    case lvMark:
        return CompareUiText(a.Mark, b.Mark);
    // lvN ends up here as well: a place follows from the sorting and cannot define it, so the
    // field table marks it as not sortable.
    default:
        throw Exception(Format("Bad field index in OnCompareFields (%d).", field));
    }
}

// The table position of a field is the index the callbacks receive, so the rows must stay in the
// order of the lv constants. The array is sized by lvFieldCount: a surplus row does not compile,
// but a missing one silently leaves an empty field at the end.
void SetUpLiveReportView(TReportView& view, const ToxWorkProgress& progress)
{
    using A = TFieldAlignment;
    // Name, caption, hint, alignment, width, print width, first sort descending, drawn, sortable.
    const TReportField fields[lvFieldCount] = {
        {"SID", "SID", "", A::Left, 50, 1440, false, false, true},
        {"Name", "ФИО", "Фамилия, имя, отчество тестируемого", A::Left, 150, 0, false, true, true},
        {"GroupSID", "GroupSID", "", A::Left, 50, 1440, false, false, true},
        {"GroupName", "Группа", "Название группы", A::Left, 80, 0, false, false, true},
        {"Finished", "Finished", "", A::Left, 50, 1440, false, false, true},
        {"Banned", "Banned", "", A::Left, 50, 1440, false, false, true},
        {"PartRight", "Результат, % ", "Весовая доля верных ответов (Вес верн. / Вес предл.)",
         A::Right, 90, 1700, true, false, true},
        {"Diagram", "Диаграмма (вес. доли)",
         "Графическое представление весовых долей верных и ошибочных ответов", A::Centre, 150, 0,
         true, true, true},
        {"ShortName", "Тестируемый", "Фамилия и инициалы тестируемого", A::Left, 150, 0, false,
         true, true},
        {"N", "Место ", "Номер позиции в списке", A::Right, 45, 800, false, false, false},
        {"TimeRemaining", "Время", "Время, оставшееся до окончания сеанса тестирования", A::Centre,
         55, 1440, true, true, true},
        {"PartWrong", "Вес ошиб., % ", "Весовая доля ошибочных ответов (Вес ошиб. / Вес предл.)",
         A::Right, 70, 1440, true, false, true},
        {"IP", "IP-адрес", "IP-адрес компьютера тестируемого", A::Left, 85, 1800, false, false,
         true},
        {"RegDate", "Вход ", "Время начала сеанса тестирования", A::Right, 65, 2500, true, false,
         true},
        {"LastDate", "Связь ", "Время последнего обмена данными", A::Right, 65, 2500, true, false,
         true},
        {"Mark", "Оценка ", "Оценка тестируемого", A::Right, 65, 0, false, false, true},
    };
    for (const TReportField& f : fields)
        view.AddField(f);
    AddReportViewDefinition(view, "Basic", "Основной",
                            "N,ShortName,GroupName,Diagram,PartRight,Mark,TimeRemaining", 4, true,
                            0);
    AddReportViewDefinition(view, "GroupByGroup", "Сгруппированный",
                            "GroupName,ShortName,Diagram,PartRight,Mark,TimeRemaining", 1, false,
                            1);
    AddReportViewDefinition(
        view, "Detailed", "Детализированный",
        "N,ShortName,GroupName,Diagram,PartRight,Mark,TimeRemaining,IP,RegDate,LastDate", 4, true,
        0);
    // Group counts are set on the active view, so the grouped one is activated briefly for that
    // before the first definition becomes the active one.
    const int grouped = view.IndexOfView("GroupByGroup");
    view.SetActiveView(grouped);
    view.SetShowGroupCounts(true);
    view.SetActiveView(0);
    // progress is captured by reference and must live as long as the view can still sort or show
    // its rows.
    view.OnCompareFields = [&progress](TReportRecord a, TReportRecord b, int field) {
        return LiveCompareFields(progress, Row(a), Row(b), field);
    };
    // This callback also refers to the view it is stored in, for the place column, so the view
    // must stay at the same address after the setup.
    view.OnGetFieldAsString = [&view, &progress](TReportRecord r, int field) {
        return LiveFieldAsString(view, progress, Row(r), field);
    };
    view.MultiSelect = true;
}
