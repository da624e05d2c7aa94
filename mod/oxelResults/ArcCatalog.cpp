/*
 * Defines the fields of an answers report and how each is shown, sorted and totalled. A constant
 * table has one row per field index; Catalog() turns it into view fields, and the Is...Field tests
 * read its tags to send a field to the answer's own data, its PartRight or a group's aggregate.
 * CreateReportView hands a view two callbacks, ArcFieldAsString for texts and ArcCompareFields for
 * order, the latter trying the container's integer keys before it compares texts. For a group,
 * MakeAggregateItem gathers the answers into one ToxAggArcItem, the only kind of row on which
 * aggregate fields work.
 */
#include "mod/oxelResults/ArcCatalog.h"

#include <cmath>

#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Utf8.h"

namespace {

constexpr auto L = TFieldAlignment::Left;
constexpr auto R = TFieldAlignment::Right;
constexpr auto C = TFieldAlignment::Centre;

// Rows are matched to the af... constants by position alone, so a new field needs its row at
// exactly the place of its constant. A surplus row does not compile, but a missing one does and
// leaves the last Name null.
struct TRow {
    // Looked up by ArcFieldIndex without regard to case, where the first match wins, so names must
    // differ by more than case.
    const char* Name;
    const char* Caption;
    const char* Hint;
    // The bits under kArcKindMask say where the value comes from: 0 the answer's data, 1 its
    // PartRight, 2 the aggregate. Separate bits mark whole numbers, percentages and numeric
    // fields.
    int Tag;
    TFieldAlignment Alignment;
    int Width;
    int PrintWidth;
    bool Descending;
};

// clang-format off
const TRow kRows[afFieldCount] = {
    {"WorkID", "WorkID ", "", 0, R, 50, 1440, false},
    {"SID", "Код уч.", "Код тестируемого", 0, R, 50, 1440, false},
    {"Ordinal", "N ", "Порядковый номер, под которым вопрос был предложен тестируемому", 16, R, 50, 1440, false},
    {"PartRight", "Верно, % ", "Степень правильности ответа", 25, R, 60, 1440, true},
    {"Diagram", "Диаграмма", "Графическое представление степени правильности ответа", 1, C, 75, 0, true},
    {"Title", "Текст", "Текст вопроса", 0, L, 200, 0, false},
    {"Weight", "Вес ", "Вес вопроса", 16, R, 50, 600, false},
    {"Code", "Код вопр.", "Код вопроса", 0, R, 70, 1800, false},
    {"ShortName", "Тестируемый", "Фамилия и инициалы тестируемого", 0, L, 110, 0, false},
    {"GroupName", "Группа", "Название группы", 0, L, 80, 0, false},
    {"Banned", "Запрет", "Наличие блокировки сеанса тестирования преподавателем", 0, L, 50, 1000, false},
    {"RegIP", "IP-адрес", "IP-адрес, с которого был начат сеанс тестирования", 0, L, 80, 1800, false},
    {"TestName", "Тест", "Название теста", 0, L, 100, 0, false},
    {"LaunchDate", "Дата назн.", "Дата назначения работы", 0, R, 80, 1440, false},
    {"ArchiveDate", "Дата зав.", "Дата отправки работы в архив", 0, R, 80, 1440, false},
    {"SectionName", "Раздел", "Название раздела теста", 0, L, 150, 0, false},
    {"TypeLabel", "Тип", "Тип вопроса", 0, L, 50, 800, false},
    {"WorkTitle", "Работа", "Название работы", 0, L, 150, 0, false},
    {"AggCountTotal", "Кол. предл.", "Количество предложенных вопросов", 22, R, 70, 1800, true},
    {"AggCountDone", "Кол. пол.", "Количество полученных ответов", 22, R, 70, 1800, true},
    {"AggCountRight", "Кол. верн.", "Количество верных ответов", 18, R, 70, 1800, true},
    {"AggCountWrong", "Кол. ошиб.", "Количество ошибочных ответов", 18, R, 70, 1800, true},
    {"AggPartCountDone", "Кол. пол., % ", "Количественная доля полученных ответов (Кол. пол. / Кол. предл.)", 26, R, 80, 1800, true},
    {"AggPartCountRight", "Кол. верн., % ", "Количественная доля верных ответов (Кол. верн. / Кол. предл.)", 26, R, 80, 1800, true},
    {"AggPartCountWrong", "Кол. ошиб., % ", "Количественная доля ошибочных ответов (Кол. ошиб. / Кол. предл.)", 26, R, 80, 1800, true},
    {"AggCountDiagram", "Диаграмма (кол. доли)", "Графическое представление количественных долей верных и ошибочных ответов", 2, C, 150, 0, true},
    {"AggWeightTotal", "Вес предл.", "Суммарный вес предложенных вопросов", 22, R, 70, 1800, true},
    {"AggWeightDone", "Вес пол.", "Суммарный вес вопросов, на которые получены ответы", 22, R, 70, 1800, true},
    {"AggWeightRight", "Вес верн.", "Суммарный вес вопросов, на которые даны верные ответы", 18, R, 70, 1800, true},
    {"AggWeightWrong", "Вес ошиб.", "Суммарный вес вопросов, на которые даны ошибочные ответы", 18, R, 70, 1800, true},
    {"AggPartWeightDone", "Вес пол., % ", "Весовая доля полученных ответов (Вес пол. / Вес предл.)", 26, R, 80, 1800, true},
    {"AggPartWeightRight", "Вес верн., % ", "Весовая доля верных ответов (Вес верн. / Вес предл.)", 26, R, 80, 1800, true},
    {"AggPartWeightWrong", "Вес ошиб., % ", "Весовая доля ошибочных ответов (Вес ошиб. / Вес предл.)", 26, R, 80, 1800, true},
    {"AggWeightDiagram", "Диаграмма (вес. доли)", "Графическое представление весовых долей верных и ошибочных ответов", 2, C, 150, 0, true},
    {"AggWeightAverage", "Средн. вес ", "Средний вес вопроса (Вес предл. / Кол. предл.)", 18, R, 80, 1800, true},
    {"AggStdDeviation", "Откл., % ", "Стандартное отклонение величины \"Степень правильности ответа\"", 26, R, 70, 1800, true},
    {"LastName", "Фамилия", "Фамилия тестируемого", 0, L, 110, 0, false},
    {"FirstName", "Имя", "Имя тестируемого", 0, L, 110, 0, false},
    {"MiddleName", "Отчество", "Отчество тестируемого", 0, L, 110, 0, false},
    {"UserName", "ФИО", "Фамилия, имя, отчество тестируемого", 0, L, 200, 0, false},
    {"RegDate", "Дата входа ", "Дата начала сеанса тестирования", 0, R, 80, 1440, false},
    {"Mark", "Оценка ", "Оценка тестируемого", 0, R, 50, 1440, false},
    {"Empty", "*", "Специальное поле (служит для агрегации всех доступных данных)", 0, L, 25, 300, false},
    {"GroupSID", "Код гр.", "Код группы", 0, R, 50, 1440, false},
    {"TestID", "Код теста ", "Код теста", 0, R, 70, 1440, false},
    {"LaunchTime", "Время назн.", "Дата и время назначения работы", 0, R, 120, 2500, false},
    {"ArchiveTime", "Время зав.", "Дата и время отправки работы в архив", 0, R, 120, 2500, false},
    {"RegTime", "Время входа ", "Дата и время начала сеанса тестирования", 0, R, 120, 2500, false},
};
// clang-format on

const std::vector<TArcFieldInfo>& Catalog()
{
    // Built once, on the first call, and not changed afterwards, so references handed out by
    // ArcField stay valid.
    static const std::vector<TArcFieldInfo> catalog = [] {
        std::vector<TArcFieldInfo> list;
        for (int i = 0; i < afFieldCount; ++i) {
            const TRow& r = kRows[i];
            TArcFieldInfo info;
            info.Field.Name = r.Name;
            info.Field.Caption = r.Caption;
            info.Field.Hint = r.Hint;
            info.Field.Alignment = r.Alignment;
            info.Field.Width = r.Width;
            info.Field.PrintWidth = r.PrintWidth;
            info.Field.SortDescending = r.Descending;
            // Bar fields have no text of their own; ArcFieldAsString returns nothing for them.
            info.Field.OwnerDraw = IsBarField(i);
            info.Tag = r.Tag;
            // Set by field index, as the table has no column for it.
            info.NoDesign = i == afWorkID || i == afEmpty;
            list.push_back(std::move(info));
        }
        return list;
    }();
    return catalog;
}

// Every answer needs a user, and the user a header. Most readers below go through this check or
// through HeaderOf, which relies on it.
const ToxArcUser& UserOf(const ToxArcItem& item)
{
    OX_ASSERT(item.User != nullptr && item.User->Header != nullptr);
    return *item.User;
}

const ToxArcHeader& HeaderOf(const ToxArcItem& item)
{
    return *UserOf(item).Header;
}

// Null when BaseIndex lies outside the header's list. The sign is tested first, because a negative
// index cast to size_t would become a huge number. Callers turn null into 0 or an empty text.
const ToxArcQuestionHeader* QuestionOf(const ToxArcItem& item)
{
    const auto& list = HeaderOf(item).QuestionHeaders;
    if (item.BaseIndex < 0 || static_cast<size_t>(item.BaseIndex) >= list.size())
        return nullptr;
    return list[static_cast<size_t>(item.BaseIndex)].get();
}

// 0 stands for an answer without a question, so its code is shown as "0-" and the test's ID.
int64_t TagOf(const ToxArcItem& item)
{
    const ToxArcQuestionHeader* q = QuestionOf(item);
    return q ? q->Tag : 0;
}

std::string SectionNameOf(const ToxArcItem& item)
{
    const ToxArcQuestionHeader* q = QuestionOf(item);
    return q ? HeaderOf(item).GetSectionFullName(q->SectionIndex) : std::string();
}

std::string TypeLabelOf(const ToxArcItem& item)
{
    const ToxArcQuestionHeader* q = QuestionOf(item);
    return q ? q->TypeLabel : std::string();
}

// Only a ToxAggArcItem carries totals. Asking a plain answer for an aggregate field throws,
// because there is no sensible number to return.
const TQuestionAggregate& AggregateOf(const ToxArcItem& item, int field)
{
    const auto* agg = dynamic_cast<const ToxAggArcItem*>(&item);
    if (!agg)
        throw Exception(Format("GetAggregatedStatFieldAsFloat: Unknown field %d.", field));
    return agg->Aggregate;
}

// The closing blank is part of the text, as it is for the numbers below, so code that compares or
// parses these strings has to allow for it.
std::string Date(TDateTime value)
{
    return FormatDateTime("d-mmm-yyyy ", value);
}

std::string DateTime(TDateTime value)
{
    return FormatDateTime("d-mmm-yyyy hh:nn:ss ", value);
}

// Both arguments are worked out before the call, so the tie-breaker is computed even when c
// already decides and must be valid in that case too. Calls are nested for a third criterion.
int ThenCompare(int c, int next)
{
    return c != 0 ? c : next;
}

}  // namespace

// The aggregate's value of an Agg* field other than the bars.
double AggregateFieldValue(const TQuestionAggregate& a, int field)
{
    // Shares come back as fractions, and the callers multiply by 100. The two aggregate bars have
    // no value here and end in the default branch, so callers must filter them out or map them to
    // a share first.
    switch (field) {
    case afAggCountTotal:
        return static_cast<double>(a.CountTotal);
    case afAggCountDone:
        return static_cast<double>(a.CountDone);
    case afAggCountRight:
        return a.CountRight;
    case afAggCountWrong:
        return a.GetCountWrong();
    case afAggPartCountDone:
        return a.GetPartCountDone();
    case afAggPartCountRight:
        return a.GetPartCountRight();
    case afAggPartCountWrong:
        return a.GetPartCountWrong();
    case afAggWeightTotal:
        return static_cast<double>(a.WeightTotal);
    case afAggWeightDone:
        return static_cast<double>(a.WeightDone);
    case afAggWeightRight:
        return a.WeightRight;
    case afAggWeightWrong:
        return a.GetWeightWrong();
    case afAggPartWeightDone:
        return a.GetPartWeightDone();
    case afAggPartWeightRight:
        return a.GetPartWeightRight();
    case afAggPartWeightWrong:
        return a.GetPartWeightWrong();
    case afAggWeightAverage:
        return a.GetWeightAverage();
    case afAggStdDeviation:
        return a.StdDeviation;
    default:
        throw Exception(Format("GetAggregatedStatFieldAsFloat: Unknown field %d.", field));
    }
}

const TArcFieldInfo& ArcField(int index)
{
    OX_ASSERT(index >= 0 && index < afFieldCount);
    return Catalog()[static_cast<size_t>(index)];
}

// Returns -1 for an unknown name. Check for it before using the result, since the tag tests below
// do not.
int ArcFieldIndex(const std::string& name)
{
    for (int i = 0; i < afFieldCount; ++i)
        if (AnsiSameText(kRows[i].Name, name))
            return i;
    return -1;
}

// This and the other tag tests index the table without a range check, so the field must already be
// known to lie between 0 and afFieldCount - 1.
bool IsDataField(int field)
{
    return (kRows[field].Tag & kArcKindMask) == 0;
}

bool IsDetailedStatField(int field)
{
    return (kRows[field].Tag & kArcKindMask) == 1;
}

// True for the two aggregate bars as well, so code that reads values has to deal with bars before
// it relies on this test.
bool IsAggregatedStatField(int field)
{
    return (kRows[field].Tag & kArcKindMask) == 2;
}

bool IsIntegerField(int field)
{
    return (kRows[field].Tag & kArcInteger) != 0;
}

bool IsPercentField(int field)
{
    return (kRows[field].Tag & kArcPercent) != 0;
}

bool IsNumericField(int field)
{
    return (kRows[field].Tag & kArcNumeric) != 0;
}

// Goes by index because the bars belong to two kinds: one shows a single answer, the other two
// show a group.
bool IsBarField(int field)
{
    return field == afDiagram || field == afAggCountDiagram || field == afAggWeightDiagram;
}

// Pads the converted number with zeros to a fixed count of decimals: with two decimals "2.5"
// becomes "2.50", and "3" first gets its dot and then becomes "3.00".
std::string FormatFixed(double x, int decimals)
{
    std::string s = ConvertFloatToString(x, decimals, '.');
    // Infinities, NaN and very large values are returned as converted, since their text need not
    // be plain digits that zeros could extend.
    if (decimals <= 0 || !std::isfinite(x) || std::fabs(x) >= 1e18)
        return s;
    size_t dot = s.find('.');
    if (dot == std::string::npos) {
        s += '.';
        dot = s.size() - 1;
    }
    // The count is unsigned, so the text must not have more digits after the dot than decimals.
    // For "2.5" the dot is at 1 and the size is 3, which leaves one digit present and one zero to
    // add.
    s.append(static_cast<size_t>(decimals) - (s.size() - dot - 1), '0');
    return s;
}

std::string FormatFieldValue(int field, bool forceInteger, double value)
{
    if (IsPercentField(field))
        value *= 100;
    // The condition groups as (forceInteger or integer field) ? 0 : 2. A percent field with 0.756
    // gives "75.60"; unlike ArcFieldAsString, no blank follows.
    return FormatFixed(value, forceInteger || IsIntegerField(field) ? 0 : 2);
}

std::string ArcFieldAsString(const ToxArcItem& item, int field)
{
    // Must come before the tag tests, which index the table. A bad index yields a visible marker
    // here, whereas ArcCompareFields throws.
    if (field < 0 || field >= afFieldCount)
        return Format("<unknown field %d>", field);
    // Has to precede the aggregate branch: two of the bars are of the aggregate kind and would
    // throw in AggregateFieldValue.
    if (IsBarField(field))
        return {};
    if (IsAggregatedStatField(field)) {
        const double v = AggregateFieldValue(AggregateOf(item, field), field);
        if (IsIntegerField(field))
            return std::to_string(static_cast<int64_t>(v)) + " ";
        return FormatFixed(IsPercentField(field) ? v * 100 : v, 2) + " ";
    }
    switch (field) {
    case afWorkID:
        return std::to_string(item.WorkID) + " ";
    case afSID:
        return std::to_string(UserOf(item).SID) + " ";
    case afOrdinal:
        // Ordinals are stored from 0 and shown from 1. Widening before the addition keeps the
        // largest value from overflowing.
        return std::to_string(static_cast<int64_t>(item.Ordinal) + 1) + " ";
    case afPartRight:
        // A negative or NaN degree means there is no result, and the cell stays blank instead of
        // showing 0.
        return item.PartRight < 0 || std::isnan(item.PartRight)
                   ? std::string()
                   : std::to_string(RoundPercent(item.PartRight)) + " ";
    case afTitle:
        return item.Title;
    case afWeight:
        return std::to_string(item.Weight) + " ";
    case afCode:
        // Question tag first, then test: tag 12 in test 345 gives "12-345 ". Sorting by this field
        // takes the test first.
        return Format("%lld-%lld ", static_cast<long long>(TagOf(item)),
                      static_cast<long long>(HeaderOf(item).TestID));
    case afShortName:
        return UserOf(item).GetShortName();
    case afGroupName:
        return UserOf(item).GroupName;
    case afBanned:
        return UserOf(item).Banned ? "да" : "нет";
    case afRegIP:
        return FormatIPAddress(UserOf(item).RegIP);
    case afTestName:
        return HeaderOf(item).TestName;
    case afLaunchDate:
        return Date(HeaderOf(item).LaunchDate);
    case afArchiveDate:
        return Date(HeaderOf(item).ArchiveDate);
    case afSectionName:
        return SectionNameOf(item);
    case afTypeLabel:
        return TypeLabelOf(item);
    case afWorkTitle:
        return HeaderOf(item).WorkTitle;
    case afLastName:
        return UserOf(item).LastName;
    case afFirstName:
        return UserOf(item).FirstName;
    case afMiddleName:
        return UserOf(item).MiddleName;
    case afUserName:
        return UserOf(item).GetFullName();
    case afRegDate:
        return Date(UserOf(item).RegDate);
    case afMark:
        return UserOf(item).Mark + " ";
    case afEmpty:
        return {};
    case afGroupSID:
        return std::to_string(UserOf(item).GroupSID) + " ";
    case afTestID:
        return std::to_string(HeaderOf(item).TestID) + " ";
    case afLaunchTime:
        // Reads the same value as afLaunchDate but keeps the time of day; the archive and entry
        // times differ from their dates in the same way.
        return DateTime(HeaderOf(item).LaunchDate);
    case afArchiveTime:
        return DateTime(HeaderOf(item).ArchiveDate);
    case afRegTime:
        return DateTime(UserOf(item).RegDate);
    default:
        return Format("<unknown field %d>", field);
    }
}

namespace {

// Compares without subtracting, so nothing can overflow. The result is never -2, which
// CompareByKeys needs as its mark for "no keys".
int CompareKeys(int a, int b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// The texts compared through their keys; -2 when either answer has none.
int CompareByKeys(const ToxArcContainer& keys, const ToxArcItem& a, const ToxArcItem& b, int field)
{
    const TArcUserKeys* ua = keys.UserKeysOf(a);
    const TArcUserKeys* ub = keys.UserKeysOf(b);
    if (!ua || !ub)
        return -2;
    // Dereferenced without a check: once an answer has user keys, its header keys are expected to
    // exist too.
    const TArcHeaderKeys& ha = *keys.HeaderKeysOf(a);
    const TArcHeaderKeys& hb = *keys.HeaderKeysOf(b);
    // An index outside the list gives -1, so two answers that both lack an entry compare as equal
    // instead of reading past the end.
    auto indexed = [](const std::vector<int>& list, int i) {
        return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : -1;
    };
    auto section = [&](const TArcHeaderKeys& h, const ToxArcItem& item) {
        const ToxArcQuestionHeader* q = QuestionOf(item);
        return indexed(h.Sections, q ? q->SectionIndex : -1);
    };
    switch (field) {
    // The short name shares the key of the full name, so people with the same surname and initials
    // are still ordered by their full names. The SID keeps true namesakes apart.
    case afShortName:
    case afUserName:
        return ThenCompare(CompareKeys(ua->FullName, ub->FullName),
                           CompareInt64(a.User->SID, b.User->SID));
    case afGroupName:
        return ThenCompare(CompareKeys(ua->GroupName, ub->GroupName),
                           CompareInt64(a.User->GroupSID, b.User->GroupSID));
    case afLastName:
        return ThenCompare(CompareKeys(ua->LastName, ub->LastName),
                           CompareInt64(a.User->SID, b.User->SID));
    case afFirstName:
        return ThenCompare(CompareKeys(ua->FirstName, ub->FirstName),
                           CompareInt64(a.User->SID, b.User->SID));
    case afMiddleName:
        return ThenCompare(CompareKeys(ua->MiddleName, ub->MiddleName),
                           CompareInt64(a.User->SID, b.User->SID));
    // No tie-breaker here: equal marks count as equal whoever received them.
    case afMark:
        return CompareKeys(ua->Mark, ub->Mark);
    case afTestName:
        return ThenCompare(CompareKeys(ha.TestName, hb.TestName),
                           CompareInt64(HeaderOf(a).TestID, HeaderOf(b).TestID));
    case afWorkTitle:
        return ThenCompare(CompareKeys(ha.WorkTitle, hb.WorkTitle),
                           CompareInt64(a.WorkID, b.WorkID));
    case afSectionName:
        // The test's ID keeps sections of the same name in different tests apart.
        return ThenCompare(CompareKeys(section(ha, a), section(hb, b)),
                           CompareInt64(HeaderOf(a).TestID, HeaderOf(b).TestID));
    case afTypeLabel:
        return CompareKeys(indexed(ha.TypeLabels, a.BaseIndex),
                           indexed(hb.TypeLabels, b.BaseIndex));
    // Not an error: fields such as dates, codes and the question text have no key and are compared
    // from their values by the caller.
    default:
        return -2;
    }
}

}  // namespace

int ArcCompareFields(const ToxArcItem& a, const ToxArcItem& b, int field,
                     const ToxArcContainer* keys)
{
    // Runs before the range check below, so it tests the range itself before calling IsDataField.
    // The keys are a shortcut and null is allowed. Both routes must give the same order, so a
    // tie-breaker changed in CompareByKeys has to be changed in the switch below as well, and the
    // other way round.
    if (keys && field >= 0 && field < afFieldCount && IsDataField(field)) {
        const int c = CompareByKeys(*keys, a, b, field);
        if (c != -2)
            return c;
    }
    if (field < 0 || field >= afFieldCount)
        throw Exception(Format("Bad field index in OnCompareFields (%d).", field));
    if (IsAggregatedStatField(field)) {
        // A bar has no number of its own, so it is sorted by the share of right answers, by count
        // or by weight to match the bar.
        const int key = field == afAggCountDiagram    ? afAggPartCountRight
                        : field == afAggWeightDiagram ? afAggPartWeightRight
                                                      : field;
        const double x = AggregateFieldValue(AggregateOf(a, key), key);
        const double y = AggregateFieldValue(AggregateOf(b, key), key);
        return CompareDoubles(x, y);
    }
    const ToxArcUser* ua = a.User;
    const ToxArcUser* ub = b.User;
    switch (field) {
    case afWorkID:
        return CompareInt64(a.WorkID, b.WorkID);
    case afSID:
        return CompareInt64(UserOf(a).SID, UserOf(b).SID);
    case afOrdinal:
        return CompareIntegers(a.Ordinal, b.Ordinal);
    // The bar pictures the same degree as the percentage, so both fields share one order.
    case afPartRight:
    case afDiagram:
        return CompareSingles(a.PartRight, b.PartRight);
    case afTitle:
        // Questions with the same text are separated by test and then by tag, so 0 is returned
        // only when text, test and tag all agree.
        return ThenCompare(CompareUiText(a.Title, b.Title),
                           ThenCompare(CompareInt64(HeaderOf(a).TestID, HeaderOf(b).TestID),
                                       CompareInt64(TagOf(a), TagOf(b))));
    case afWeight:
        return CompareIntegers(a.Weight, b.Weight);
    case afCode:
        return ThenCompare(CompareInt64(HeaderOf(a).TestID, HeaderOf(b).TestID),
                           CompareInt64(TagOf(a), TagOf(b)));
    case afShortName:
    case afUserName:
        return ThenCompare(CompareUiText(UserOf(a).GetFullName(), UserOf(b).GetFullName()),
                           CompareInt64(ua->SID, ub->SID));
    case afGroupName:
        return ThenCompare(CompareUiText(UserOf(a).GroupName, UserOf(b).GroupName),
                           CompareInt64(ua->GroupSID, ub->GroupSID));
    case afBanned:
        return CompareBooleans(UserOf(a).Banned, UserOf(b).Banned);
    case afRegIP:
        // The swap makes the lowest stored byte count most: 0x0200000A is compared as 0x0A000002.
        // Without it the order would follow the last part of the address.
        return CompareCardinals(SwapByteOrder(UserOf(a).RegIP), SwapByteOrder(UserOf(b).RegIP));
    case afTestName:
        return ThenCompare(CompareUiText(HeaderOf(a).TestName, HeaderOf(b).TestName),
                           CompareInt64(HeaderOf(a).TestID, HeaderOf(b).TestID));
    case afLaunchDate:
        // Works assigned on the same day compare as equal whatever the hour; afLaunchTime below
        // compares the full moment.
        return CompareTruncated(HeaderOf(a).LaunchDate, HeaderOf(b).LaunchDate);
    case afArchiveDate:
        return CompareTruncated(HeaderOf(a).ArchiveDate, HeaderOf(b).ArchiveDate);
    case afSectionName:
        return ThenCompare(CompareUiText(SectionNameOf(a), SectionNameOf(b)),
                           CompareInt64(HeaderOf(a).TestID, HeaderOf(b).TestID));
    case afTypeLabel:
        return CompareUiText(TypeLabelOf(a), TypeLabelOf(b));
    case afWorkTitle:
        return ThenCompare(CompareUiText(HeaderOf(a).WorkTitle, HeaderOf(b).WorkTitle),
                           CompareInt64(a.WorkID, b.WorkID));
    case afLastName:
        return ThenCompare(CompareUiText(UserOf(a).LastName, UserOf(b).LastName),
                           CompareInt64(ua->SID, ub->SID));
    case afFirstName:
        return ThenCompare(CompareUiText(UserOf(a).FirstName, UserOf(b).FirstName),
                           CompareInt64(ua->SID, ub->SID));
    case afMiddleName:
        return ThenCompare(CompareUiText(UserOf(a).MiddleName, UserOf(b).MiddleName),
                           CompareInt64(ua->SID, ub->SID));
    case afRegDate:
        return CompareTruncated(UserOf(a).RegDate, UserOf(b).RegDate);
    case afMark:
        return CompareUiText(UserOf(a).Mark, UserOf(b).Mark);
    case afEmpty:
        // All answers are equal under this field, so grouping by it gathers the whole report into
        // one group.
        return 0;
    case afGroupSID:
        return CompareInt64(UserOf(a).GroupSID, UserOf(b).GroupSID);
    case afTestID:
        return CompareInt64(HeaderOf(a).TestID, HeaderOf(b).TestID);
    case afLaunchTime:
        return ThenCompare(CompareDateTimes(HeaderOf(a).LaunchDate, HeaderOf(b).LaunchDate),
                           CompareInt64(a.WorkID, b.WorkID));
    case afArchiveTime:
        return ThenCompare(CompareDateTimes(HeaderOf(a).ArchiveDate, HeaderOf(b).ArchiveDate),
                           CompareInt64(a.WorkID, b.WorkID));
    case afRegTime:
        // Sessions begun at the same moment are told apart by user and then by work.
        return ThenCompare(
            CompareDateTimes(UserOf(a).RegDate, UserOf(b).RegDate),
            ThenCompare(CompareInt64(ua->SID, ub->SID), CompareInt64(a.WorkID, b.WorkID)));
    default:
        throw Exception(Format("Bad field index in OnCompareFields (%d).", field));
    }
}

// Gives the number behind a field, scaled like the shown text: a PartRight of 0.25 comes back as
// 25. Of the data fields only the ordinal and the weight have one. Others throw, and so do the
// bars, since neither PartRight nor AggregateFieldValue stands in for them here.
double ArcFieldAsFloat(const ToxArcItem& item, int field)
{
    OX_ASSERT(field >= 0 && field < afFieldCount);
    double v = 0;
    if (IsDataField(field)) {
        if (field == afOrdinal)
            v = static_cast<double>(item.Ordinal) + 1;
        else if (field == afWeight)
            v = item.Weight;
        else
            throw Exception(Format("GetDataFieldAsFloat: Unknown field %d.", field));
    } else if (IsDetailedStatField(field)) {
        if (field != afPartRight)
            throw Exception(Format("GetDetailedStatFieldAsFloat: Unknown field %d.", field));
        v = item.PartRight;
    } else {
        v = AggregateFieldValue(AggregateOf(item, field), field);
    }
    return IsPercentField(field) ? v * 100 : v;
}

// Totals a group in one pass. Take weights 1, 3 and 2 with degrees 1, 0.5 and unanswered: three
// offered with weight 6, two done with weight 4, CountRight 1.5, WeightRight 1 + 1.5 = 2.5. The
// mean degree is 0.75, the variance 1.25 / 2 - 0.5625 = 0.0625 and the deviation 0.25.
TQuestionAggregate AggregateAnswers(std::span<const ToxArcItem* const> answers)
{
    TQuestionAggregate a;
    // Kept in long double because the variance is a small difference between two nearly equal
    // numbers, where rounding would show.
    long double s1 = 0;
    long double s2 = 0;
    for (const ToxArcItem* item : answers) {
        ++a.CountTotal;
        a.WeightTotal += item->Weight;
        const float part = item->PartRight;
        // Comes after the two totals, so an unanswered question counts as offered but not as done,
        // right or part of the deviation.
        if (part == -1 || std::isnan(part))
            continue;
        ++a.CountDone;
        a.CountRight += part;
        a.WeightDone += item->Weight;
        a.WeightRight += static_cast<double>(item->Weight) * part;
        s1 += part;
        s2 += static_cast<long double>(part) * part;
    }
    // A single answer has no spread, and with none the division by n would fail; in both cases the
    // field keeps its initial value.
    if (a.CountDone > 1) {
        const auto n = static_cast<long double>(a.CountDone);
        const long double mean = s1 / n;
        const long double variance = s2 / n - mean * mean;
        // Rounding can push the variance of equal degrees slightly below zero, and its square root
        // would then be NaN.
        a.StdDeviation = variance > 0 ? static_cast<double>(std::sqrt(variance)) : 0;
    }
    return a;
}

// Builds the row that stands for one group of a report, from the records the group holds at the
// moment of the call. The row does not follow later changes.
std::unique_ptr<ToxAggArcItem> MakeAggregateItem(const TReportNode& group)
{
    std::vector<const ToxArcItem*> answers;
    answers.reserve(static_cast<size_t>(group.RecordCount));
    // The cast is unchecked, so the view may hold only records added as ToxArcItem pointers, as
    // CreateReportView does.
    TReportView::ForEachRecord(
        group, [&](TReportRecord r) { answers.push_back(static_cast<const ToxArcItem*>(r)); });
    OX_ASSERT(!answers.empty());
    auto row = std::make_unique<ToxAggArcItem>();
    // The first answer fills the row's ordinary fields. They speak for the whole group only where
    // its answers agree, as they do in the fields it is grouped by.
    row->Assign(*answers.front());
    // The list holds const pointers while this field takes a plain one, hence the cast.
    row->Representative = const_cast<ToxArcItem*>(answers.front());
    row->Aggregate = AggregateAnswers(answers);
    return row;
}

std::unique_ptr<TReportView> CreateReportView(const ToxArcContainer& container, bool fill)
{
    auto view = std::make_unique<TReportView>();
    // Fields are added in index order, so a field number inside the view equals its af...
    // constant. Both callbacks and AddArcView depend on that.
    for (int i = 0; i < afFieldCount; ++i)
        view->AddField(ArcField(i).Field);
    // Keeps the container's address, and the records added below are bare pointers to its items,
    // so the container must outlive the view.
    view->OnCompareFields = [keys = &container](TReportRecord a, TReportRecord b, int field) {
        return ArcCompareFields(*static_cast<const ToxArcItem*>(a),
                                *static_cast<const ToxArcItem*>(b), field, keys);
    };
    view->OnGetFieldAsString = [](TReportRecord r, int field) {
        return ArcFieldAsString(*static_cast<const ToxArcItem*>(r), field);
    };
    // Without fill the view has its fields and callbacks but no records, and the caller adds them.
    if (fill) {
        view->BeginUpdate();
        for (const auto& item : container.Items)
            view->AddRecord(item.get());
        view->EndUpdate();
    }
    return view;
}

// sortColumn is a position within fields, not a field index: with fields {afShortName, afMark},
// column 1 sorts by afMark. A negative column means no sort field; any other must be smaller than
// the number of fields.
int AddArcView(TReportView& view, const std::string& name, const std::vector<int>& fields,
               int groupCount, int sortColumn, bool sortDescending)
{
    TReportViewDef def;
    def.Name = name;
    def.Fields = fields;
    def.GroupCount = groupCount;
    def.SortField = sortColumn < 0 ? -1 : fields[static_cast<size_t>(sortColumn)];
    def.SortDescending = sortDescending;
    return view.AddView(std::move(def));
}
