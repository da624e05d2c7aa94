/*
 * Builds the question table's fields and views and supplies the text and order of its cells. The
 * view hands its handlers untyped records, which are cast back to question rows and passed to
 * QuestionFieldAsString or QuestionCompareFields. Both look up question data by the row's source
 * index and respondent data by its SID, and fall back to empty or zero values when a lookup finds
 * nothing. The enum values serve as field indexes throughout, so the field table must keep the
 * order of the enum.
 */
#include "mod/oxelResults/QuestionProgressReport.h"

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/reportview/ReportView.h"

namespace {

// Null for an index outside the test: with 10 questions, -1 and 10 both give null. The section,
// type and tag helpers below turn that into an empty text or 0.
const TCommonQuestionInfo* QuestionOf(const TQuestionRowsSource& s,
                                      const TQuestionProgressItem& row)
{
    if (row.SourceIndex < 0 || row.SourceIndex >= s.TestInfo.GetQuestionCount())
        return nullptr;
    return &s.TestInfo.GetQuestions(row.SourceIndex);
}

std::string SectionName(const TQuestionRowsSource& s, const TQuestionProgressItem& row)
{
    const TCommonQuestionInfo* q = QuestionOf(s, row);
    return q ? s.TestInfo.GetFullName(q->SectionIndex) : std::string();
}

std::string TypeLabel(const TQuestionRowsSource& s, const TQuestionProgressItem& row)
{
    const TCommonQuestionInfo* q = QuestionOf(s, row);
    return q ? q->TypeLabel : std::string();
}

int64_t Tag(const TQuestionRowsSource& s, const TQuestionProgressItem& row)
{
    const TCommonQuestionInfo* q = QuestionOf(s, row);
    return q ? q->Tag : 0;
}

}  // namespace

std::string QuestionFieldAsString(const TQuestionRowsSource& source,
                                  const TQuestionProgressItem& row, int field)
{
    // Null when the respondent is not among the known ones; the name and group cells are then
    // empty.
    const ToxRespondent* who = source.Respondents.FindRespondent(row.SID);
    switch (field) {
    case qpSID:
        return std::to_string(row.SID) + " ";
    case qpTitle:
        return row.Title;
    case qpOrdinal:
        // Ordinals are stored from 0 and shown from 1. Widening before the addition keeps the
        // largest 32-bit value from overflowing.
        return std::to_string(static_cast<int64_t>(row.QuestionOrdinal) + 1) + " ";
    case qpWeight:
        return std::to_string(row.Weight) + " ";
    case qpTag:
        // Shows the question's tag and the test ID, as in "17-5 " for tag 17 of test 5. An unknown
        // question gives an empty cell rather than a tag of 0.
        return QuestionOf(source, row)
                   ? Format("%lld-%lld ", static_cast<long long>(Tag(source, row)),
                            static_cast<long long>(source.Questions.TestID))
                   : std::string();
    case qpSectionName:
        return SectionName(source, row);
    case qpTypeLabel:
        return TypeLabel(source, row);
    case qpPartRight:
        // A negative part means there is no result to show, so the cell is empty, while 0 shows "0
        // ". Through RoundPercent, 0.125 becomes 12.5 and shows as "12 ".
        return row.PartRight < 0 ? std::string()
                                 : std::to_string(RoundPercent(row.PartRight)) + " ";
    case qpShortName:
        return who ? who->GetShortName() : std::string();
    case qpGroupName:
        return who ? who->GroupName : std::string();
    case qpDiagram:
        return {};
    case qpZero:
        return "0";
    default:
        return "<unknown>";
    }
}

// The view groups rows by this comparison as well as sorting them, so two rows that give 0 for the
// grouping field fall into one group.
int QuestionCompareFields(const TQuestionRowsSource& source, const TQuestionProgressItem& a,
                          const TQuestionProgressItem& b, int field)
{
    int c = 0;
    switch (field) {
    case qpSID:
        return CompareValues(a.SID, b.SID);
    case qpTitle:
        return CompareUiText(a.Title, b.Title);
    case qpOrdinal:
        return CompareValues(a.QuestionOrdinal, b.QuestionOrdinal);
    case qpTag:
        // An unknown question counts as tag 0 here, though its cell is empty.
        return CompareValues(Tag(source, a), Tag(source, b));
    case qpSectionName:
        return CompareUiText(SectionName(source, a), SectionName(source, b));
    case qpTypeLabel:
        return CompareUiText(TypeLabel(source, a), TypeLabel(source, b));
    case qpWeight:
        return CompareValues(a.Weight, b.Weight);
    case qpPartRight:
    case qpDiagram:
        // Compares the raw parts, not the rounded percentages, so rows that show the same number
        // can still have an order. Negative parts come before 0 when ascending and last when
        // descending.
        return CompareValues(a.PartRight, b.PartRight);
    case qpZero:
        // Every pair is equal, so grouping by this field puts all rows together.
        return 0;
    case qpShortName:
    case qpGroupName: {
        const ToxRespondent* x = source.Respondents.FindRespondent(a.SID);
        const ToxRespondent* y = source.Respondents.FindRespondent(b.SID);
        if (field == qpShortName) {
            // Orders by the full name although the cell shows the short one. The SID separates
            // namesakes, who would otherwise merge into one group.
            c = CompareUiText(x ? x->GetFullName() : "", y ? y->GetFullName() : "");
            return c != 0 ? c : CompareValues(a.SID, b.SID);
        }
        c = CompareUiText(x ? x->GroupName : "", y ? y->GroupName : "");
        // Groups with the same name are kept apart by their SID; a row without a known respondent
        // counts as group 0.
        return c != 0 ? c : CompareValues(x ? x->GroupSID : 0, y ? y->GroupSID : 0);
    }
    default:
        // Unlike the text function, which answers "<unknown>", an unknown field is an error here.
        throw Exception(Format("Bad field index in OnCompareFields (%d).", field));
    }
}

void SetUpQuestionReportView(TReportView& view, const TQuestionRowsSource& source,
                             bool oneRespondent)
{
    using A = TFieldAlignment;
    // Name, caption, hint, alignment, width, print width, first sort descending, drawn, sortable.
    const TReportField fields[qpFieldCount] = {
        {"SID", "SID ", "", A::Right, 50, 1440, false, false},
        {"Title", "Текст", "Текст вопроса", A::Left, 150, 0, false, false},
        {"Ordinal", "N ", "Порядковый номер, под которым вопрос был предложен тестируемому",
         A::Right, 50, 600, false, false},
        {"Tag", "Код вопр.", "Код вопроса", A::Right, 75, 1300, false, false},
        {"SectionName", "Раздел", "Название раздела теста", A::Left, 150, 0, false, false},
        {"Weight", "Вес ", "Вес вопроса", A::Right, 50, 600, false, false},
        {"PartRight", "Верно, % ", "Степень правильности ответа", A::Right, 70, 1440, true, false},
        {"TypeLabel", "Тип", "Тип вопроса", A::Left, 50, 800, false, false},
        {"ShortName", "Тестируемый", "Фамилия и инициалы тестируемого", A::Left, 110, 0, false,
         false},
        {"GroupName", "Группа", "Название группы", A::Left, 80, 0, false, false},
        {"Diagram", "Диаграмма", "Графическое представление степени правильности ответа", A::Centre,
         80, 0, true, true},
        {"Zero", "-", "", A::Left, 50, 1440, false, false},
    };
    // Added in enum order, so that the index of each field in the view equals its qp constant.
    for (const TReportField& f : fields)
        view.AddField(f);
    // The numbers after the field list are the position of the sort field in that list, the
    // descending flag and the count of leading fields to group by. Here rows are sorted by
    // Ordinal, ascending and ungrouped.
    AddReportViewDefinition(view, "Brief", "Простой", "Ordinal,Diagram,PartRight,Title", 0, false,
                            0);
    // Grouped by GroupName and ShortName, then sorted by Ordinal, which is at position 2.
    AddReportViewDefinition(view, "Standard", "Стандартный",
                            "GroupName,ShortName,Ordinal,Diagram,PartRight,SectionName,Tag,Weight,"
                            "TypeLabel,Title",
                            2, false, 2);
    struct {
        const char* name;
        const char* title;
        const char* fields;
    } const grouped[] = {
        {"GroupByTag", "Вопросы",
         "Tag,ShortName,GroupName,Ordinal,Diagram,PartRight,SectionName,Weight,TypeLabel,Title"},
        {"GroupBySectionName", "Разделы",
         "SectionName,ShortName,GroupName,Ordinal,Diagram,PartRight,Tag,Weight,TypeLabel,Title"},
        {"GroupByShortName", "Тестируемые",
         "ShortName,GroupName,Ordinal,Diagram,PartRight,SectionName,Tag,Weight,TypeLabel,Title"},
        {"GroupByGroupName", "Группы",
         "GroupName,ShortName,Ordinal,Diagram,PartRight,SectionName,Tag,Weight,TypeLabel,Title"},
        {"GroupByWeight", "Веса",
         "Weight,ShortName,GroupName,Ordinal,Diagram,PartRight,SectionName,Tag,TypeLabel,Title"},
        {"GroupByTypeLabel", "Типы",
         "TypeLabel,ShortName,GroupName,Ordinal,Diagram,PartRight,SectionName,Tag,Weight,Title"},
    };
    for (const auto& g : grouped) {
        // One group level on the first field of each list. The sort position 0 given here is
        // replaced just below.
        const int index = AddReportViewDefinition(view, g.name, g.title, g.fields, 0, true, 1);
        // Sorted by the result, highest first.
        view.SetActiveView(index);
        // SetSort works on the active view, which is why each view is activated first; the view to
        // start with is chosen at the end.
        view.SetSort(qpPartRight, true);
    }
    const auto row = [](const void* r) -> const TQuestionProgressItem& {
        return *static_cast<const TQuestionProgressItem*>(r);
    };
    // The handlers copy source, but the copy still holds references, so the objects behind it must
    // outlive the view.
    view.OnCompareFields = [source, row](const void* a, const void* b, int field) {
        return QuestionCompareFields(source, row(a), row(b), field);
    };
    view.OnGetFieldAsString = [source, row](const void* r, int field) {
        return QuestionFieldAsString(source, row(r), field);
    };
    // Must come after the loop above, which leaves its last view active.
    if (oneRespondent) {
        view.SetActiveView(view.IndexOfView("Brief"));
    } else {
        view.SetViewHidden(view.IndexOfView("Brief"), true);
        view.SetActiveView(view.IndexOfView("Standard"));
    }
}
