/*
 * Builds two works with fixed contents, loads them into a container and renders a report of them
 * as text to compare with a stored one. Header makes the part both works share, User and Item
 * append to it, and Load hands the finished works over. Items name their respondent by SID, so an
 * item's sid should match a user of the same work. ReportCells and ReadGoldenReport give the two
 * strings a test compares.
 */
#pragma once
// The results viewers' tests: a small archive of two works of one test, three groups, a
// respondent in both works, answers not given and a weight of 0.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResults/ArcReport.h"

namespace arc_fixture {

inline void User(ToxArcTest& w, TSID sid, const char* last, const char* first, const char* group,
                 TSID groupSID, const char* mark, uint32_t ip, TDateTime reg)
{
    auto u = std::make_unique<ToxArcUser>();
    u->SID = sid;
    u->LastName = last;
    u->FirstName = first;
    u->GroupName = group;
    u->GroupSID = groupSID;
    u->Mark = mark;
    u->RegIP = ip;
    u->RegDate = reg;
    w.Users.push_back(std::move(u));
}

inline void Item(ToxArcTest& w, TSID sid, int32_t ordinal, int32_t base, float part, int32_t weight)
{
    auto i = std::make_unique<ToxArcItem>();
    i->SID = sid;
    i->Ordinal = ordinal;
    i->BaseIndex = base;
    i->PartRight = part;
    i->Weight = weight;
    // Numbered from base, not from ordinal: base 0 gives "Вопрос 1" wherever the respondent met
    // the question.
    i->Title = "Вопрос " + std::to_string(base + 1);
    w.Items.push_back(std::move(i));
}

inline std::unique_ptr<ToxArcTest> Header(TID id, const char* name)
{
    auto w = std::make_unique<ToxArcTest>();
    w->ID = id;
    w->Name = name;
    // Must be a reference: filling a copy would leave the work's own header empty.
    ToxArcHeader& h = w->Header();
    h.TestID = 11;
    h.TestName = "Тест 1";
    h.LaunchDate = 46000.25;
    h.ArchiveDate = 46001.5;
    h.SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Раздел 1", -1));
    h.SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Подраздел", 0));
    h.QuestionHeaders.push_back(std::make_unique<ToxArcQuestionHeader>(1, "TestQuestion", 0));
    h.QuestionHeaders.push_back(std::make_unique<ToxArcQuestionHeader>(2, "SimpleQuestion", 1));
    h.QuestionHeaders.push_back(std::make_unique<ToxArcQuestionHeader>(3, "oxNoSuchKind", 1));
    return w;
}

inline std::unique_ptr<ToxArcTest> FirstWork()
{
    auto w = Header(101, "Работа А");
    User(*w, 1, "Иванов", "Иван", "Группа 1", 7, "5", 0x0100000A, 46000.5);
    User(*w, 2, "Петров", "Петр", "Группа 2", 8, "3", 0x0200000A, 46000.75);
    Item(*w, 1, 0, 0, 1.0f, 2);
    Item(*w, 1, 1, 1, 0.5f, 1);
    // A part of -1 stands for an answer not given, unlike the 0.0 below, which is a wrong answer.
    Item(*w, 1, 2, 2, -1, 1);
    Item(*w, 2, 0, 0, 0.0f, 2);
    Item(*w, 2, 1, 1, 1.0f, 1);
    Item(*w, 2, 2, 2, 0.25f, 0);
    return w;
}

inline std::unique_ptr<ToxArcTest> SecondWork()
{
    auto w = Header(102, "Работа Б");
    User(*w, 3, "Сидоров", "Семен", "Группа 3", 9, "4", 0x0300000A, 46010.25);
    User(*w, 1, "Иванов", "Иван", "Группа 1", 7, "4", 0x0100000A, 46010.5);
    Item(*w, 3, 0, 0, 1.0f, 1);
    Item(*w, 3, 1, 1, -1, 1);
    // Here ordinal and base differ: question 1 has ordinal 1 and question 2 has ordinal 0, so code
    // that mixes up the two indexes shows in the results.
    Item(*w, 1, 1, 0, 0.5f, 1);
    Item(*w, 1, 0, 1, 0.75f, 1);
    return w;
}

inline void Load(ToxArcContainer& c)
{
    // The temporary work is destroyed at the end of this statement, so its objects can be used
    // only during the AddWork call.
    c.AddWork(*FirstWork());
    c.AddWork(*SecondWork());
}

// What a report shows of the works: its name, the column captions and the cell texts in
// display order, as the golden files of the built-in reports hold it.
inline std::string ReportCells(const ToxArcContainer& c,
                               const TReportArchiveProcessorLayout& layout)
{
    auto view = CreateReportView(c, false);
    AddReportLayoutView(*view, layout, false);
    // Owns the aggregated items FillReportView creates, and stays in scope until ReportViewText
    // has read the view.
    std::vector<std::unique_ptr<ToxAggArcItem>> rows;
    FillReportView(*view, c, layout, rows);
    std::string text = layout.Name + "\n";
    for (int f : view->ActiveView()->Fields)
        text += ArcField(f).Field.Caption + "|";
    return text + "\n" + ReportViewText(*view);
}

// The golden file of built-in report index (0-based) under the reports folder:
// <folder>/<index + 1, two digits>/cells.txt.
inline std::filesystem::path GoldenReportPath(const std::filesystem::path& reports, int index)
{
    const std::string number = std::to_string(index + 1);
    // Index 0 gives "1", which gets one zero and becomes "01"; index 9 gives "10", which gets
    // none.
    return reports / (std::string(number.size() < 2 ? 1 : 0, '0') + number) / "cells.txt";
}

// A file that can't be opened yields an empty string, not an exception. Binary mode keeps line
// ends as stored, so the comparison is byte for byte.
inline std::string ReadGoldenReport(const std::filesystem::path& reports, int index)
{
    std::ifstream in(GoldenReportPath(reports, index), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace arc_fixture
