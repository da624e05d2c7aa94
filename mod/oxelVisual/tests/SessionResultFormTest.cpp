/*
 * Opens the result window on a made-up session and checks what a student sees and can do there:
 * the summary, the questions page with its diagram and answer switch, the section table, and the
 * ways to close the window. Each test adjusts the sample and its policy first and then opens the
 * form, because the form takes both in Init. From there it drives the form by method calls or by
 * simulated mouse and keys, and reads the outcome from child widgets found by object name, from
 * accessors or from painted pixels. Renaming a widget in the form therefore breaks these tests.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelVisual/ProgressDiagram.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/TestQuestionForm.h"
#include "tech/ui/FormUtils.h"
#include "testing/WindowChecks.h"
#include "StudentTestSupport.h"

namespace {

// Four questions in sections 0, 1, 0, 1 (weights 1, 2, 1, 2): the first two answered right
// and half right, the third wrong, the last without an answer.
struct TResultSample {
    // The totals set here are independent of the questions and sections added below: the question
    // weights add up to 6, while the total weight is 10. Tests of the summary must expect the
    // totals as written.
    ToxStudentSessionResult Result;
    std::vector<std::unique_ptr<TQuestion>> Questions = ChoiceQuestions(4);

    TResultSample()
    {
        Result.LastName = "Иванов";
        Result.FirstName = "Пётр";
        Result.GroupName = "11-А";
        Result.TestName = "География";
        Result.RegDate = 46369.5;
        Result.PartRight = 0.25f;
        Result.Mark = " 4 ";
        Result.QuestionCount = 4;
        Result.WeightRight = 7.5;
        Result.WeightTotal = 10;
        // A part of -1 goes with the question that gets no user answer, so the form has to fall
        // back on its empty answer.
        const float parts[] = {1, 0.5f, 0, -1};
        for (int i = 0; i < 4; ++i) {
            auto q = std::make_unique<ToxStudentQuestionResult>();
            q->Weight = i % 2 + 1;
            q->PartRight = parts[i];
            q->SectionIndex = i % 2;
            q->EmptyAnswer = State({});
            if (i < 3)
                q->UserAnswer = State({i});
            // Answer 2 is right for all four questions, while the student's answer is the
            // question's own index. On question 0 the two differ, which lets a test tell which one
            // is on display.
            q->RightAnswer = State({2});
            Result.AddQuestionResult(std::move(q));
        }
        const char* names[] = {"Реки", "Горы", "Озёра"};
        // The first two counts are equal to show that sorting is stable. The third section has no
        // questions in the sample, so it serves the table and the filter list only.
        const int counts[] = {2, 2, 5};
        for (int i = 0; i < 3; ++i) {
            auto s = std::make_unique<ToxStudentSectionResult>();
            s->Name = names[i];
            s->PartRight = 0.5f - 0.2f * i;
            s->QuestionCount = counts[i];
            s->WeightRight = 1.5 * i;
            s->WeightTotal = 3 + i;
            Result.AddSectionResult(std::move(s));
        }
        // Only the results and the mark are released at first. The other flags are left at their
        // defaults, and ShowEverything turns them on.
        ToxStudentResultPolicy& p = Result.GetPolicy();
        p.ResultsAvailable = true;
        p.TotalMarkAvailable = true;
    }

    static std::unique_ptr<TQuestionState> State(TIntegerArray answers)
    {
        auto state = std::make_unique<TTestQuestionState>();
        state->SetAnswers(std::move(answers));
        return state;
    }

    // Adds the remaining permissions to the two set in the constructor. Tests of a single
    // restriction call this first and then clear the flags they are about; the other way round,
    // their changes would be overwritten.
    void ShowEverything()
    {
        ToxStudentResultPolicy& p = Result.GetPolicy();
        p.TotalPartRightAvailable = p.TotalWeightRightAvailable = true;
        p.QuestionResultsAvailable = p.QuestionPartRightAvailable = true;
        p.QuestionWeightAvailable = p.QuestionRightAnswerAvailable = true;
        p.SectionResultsAvailable = p.SectionPartRightAvailable = true;
        p.SectionWeightRightAvailable = p.SectionQuestionCountAvailable = true;
        p.SectionQuestionsAvailable = true;
    }
};

class SessionResultFormTest : public TStudentUiTest {
protected:
    // The form is created on the heap and goes away when it is closed, so a reference to it must
    // not be used after that. Tests that open several forms in a loop delete each one themselves.
    // The exposure check is an EXPECT because ASSERT macros return without a value and do not
    // compile in a function that returns one.
    ToxSessionResultForm& OpenResult(uint64_t task = 7, bool quitOnClose = false)
    {
        auto* form = new ToxSessionResultForm;
        form->Init(task, Sample.Result, Sample.Questions, quitOnClose, true);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
        QApplication::processEvents();
        return *form;
    }

    static std::string Edit(QWidget& form, const char* name)
    {
        return form.findChild<QLineEdit*>(name)->text().toStdString();
    }
    // Asks isHidden and not isVisible: a widget on a tab page that is not in front is invisible
    // but not hidden, and here it must still count as shown. A name that is not found fails the
    // test and counts as not shown.
    static bool Visible(QWidget& form, const char* name)
    {
        QWidget* w = form.findChild<QWidget*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w && !w->isHidden();
    }
    static std::string Label(QWidget& form, const char* name)
    {
        return form.findChild<QLabel*>(name)->text().toStdString();
    }
    static std::vector<std::string> Captions(const QTabWidget& pages)
    {
        std::vector<std::string> list;
        for (int i = 0; i < pages.count(); ++i)
            list.push_back(pages.tabText(i).toStdString());
        return list;
    }
    // Reads the answers from the question in the viewer, so the result follows the switch between
    // the student's and the right answer. The cast relies on the sample holding choice questions
    // only.
    static std::vector<int> Answers(ToxSessionResultForm& form)
    {
        auto& q = static_cast<TTestQuestion&>(form.Viewer()->Question());
        return q.GetTestState().GetAnswerList();
    }

    // Google Test builds a new fixture for each test, so changes to the sample do not reach the
    // next one.
    TResultSample Sample;
};

}  // namespace

TEST_F(SessionResultFormTest, OnlyResultsAndMarkShowTheSummaryWithoutChartOrPages)
{
    ToxSessionResultForm& form = OpenResult();
    EXPECT_EQ(form.windowTitle().toStdString(), "Результаты тестирования");
    EXPECT_EQ(Captions(form.PageControl()), std::vector<std::string>{"Общий итог"});
    EXPECT_EQ(Edit(form, "edtUserName"), "Иванов Пётр");
    EXPECT_EQ(Edit(form, "edtGroupName"), "11-А");
    EXPECT_EQ(Edit(form, "edtTestName"), "География");
    EXPECT_EQ(Edit(form, "edtRegDate"), "13 декабря 2026 г.");
    // The sample's mark is " 4 " with spaces; the form trims it.
    EXPECT_EQ(Edit(form, "edtMark"), "4");
    EXPECT_EQ(Edit(form, "edtQuestionCount"), "4");
    for (const char* shown : {"edtUserName", "edtGroupName", "edtTestName", "edtRegDate", "edtMark",
                              "edtQuestionCount", "Bevel2", "lblAbout", "lblSite"})
        EXPECT_TRUE(Visible(form, shown)) << shown;
    for (const char* hidden : {"pbxChart", "edtPartRight", "lblPartRight", "edtWeightRight"})
        EXPECT_FALSE(Visible(form, hidden)) << hidden;
    // The mark takes the place of the part right.
    EXPECT_LT(form.findChild<QWidget*>("edtMark")->y(),
              form.findChild<QWidget*>("edtQuestionCount")->y());
    EXPECT_EQ(ToxSessionResultForm::GetForTaskServiceID(7), &form);
    EXPECT_EQ(ToxSessionResultForm::GetForTaskServiceID(8), nullptr);
}

TEST_F(SessionResultFormTest, SummaryHidesEmptyNamesAndTheMarkAndWritesTheTotals)
{
    // Text made only of spaces counts as empty, as the group and the mark show. The policy still
    // allows the mark, so it is the blank text that hides it.
    Sample.Result.LastName = Sample.Result.FirstName = "";
    Sample.Result.GroupName = "  ";
    Sample.Result.Mark = "   ";
    Sample.ShowEverything();
    ToxSessionResultForm& form = OpenResult();
    for (const char* hidden : {"edtUserName", "lblUserName", "edtGroupName", "edtMark"})
        EXPECT_FALSE(Visible(form, hidden)) << hidden;
    EXPECT_EQ(Edit(form, "edtPartRight"), "25%");
    EXPECT_EQ(Edit(form, "edtWeightRight"), "7.5 из 10");
    EXPECT_EQ(Captions(form.PageControl()),
              (std::vector<std::string>{"Общий итог", "Вопросы", "Разделы"}));
}

TEST_F(SessionResultFormTest, PieChartColoursByPartRight)
{
    Sample.Result.GetPolicy().TotalPartRightAvailable = true;
    const QColor green(0, 224, 0);
    const QColor silver(192, 192, 192);
    struct {
        float PartRight;
        QColor TopRight, BottomRight, BottomLeft, TopLeft;
    } cases[] = {
        {0.999f, green, green, green, green},
        {0.003f, silver, silver, silver, silver},
        {0.25f, green, silver, silver, silver},  // a quarter from 12 to 3 o'clock
        {0.75f, green, green, green, silver},
    };
    // The four sample points lie 40 pixels from the centre in both directions, well inside their
    // quadrants, so neither the outline nor the sector's straight edges can touch them. The
    // expected colours only hold for a chart of 200 by 200, hence the ASSERT on its size.
    for (const auto& c : cases) {
        Sample.Result.PartRight = c.PartRight;
        ToxSessionResultForm& form = OpenResult();
        QWidget& chart = *form.findChild<QWidget*>("pbxChart");
        ASSERT_EQ(chart.size(), QSize(200, 200));
        EXPECT_EQ(PixelOf(chart, {140, 60}), c.TopRight) << c.PartRight;
        EXPECT_EQ(PixelOf(chart, {140, 140}), c.BottomRight) << c.PartRight;
        EXPECT_EQ(PixelOf(chart, {60, 140}), c.BottomLeft) << c.PartRight;
        EXPECT_EQ(PixelOf(chart, {60, 60}), c.TopLeft) << c.PartRight;
        EXPECT_LT(qGray(PixelOf(chart, {100, 0}).rgb()), 24) << c.PartRight;  // the outline
        // All these forms are opened for the same task, so each is removed before the next one
        // appears.
        delete &form;
    }
}

TEST_F(SessionResultFormTest, QuestionsPageShowsTheStudentsAndTheRightAnswer)
{
    Sample.ShowEverything();
    ToxSessionResultForm& form = OpenResult();
    form.PageControl().setCurrentIndex(1);
    EXPECT_EQ(form.CurrentQuestion(), 0);
    EXPECT_EQ(Label(form, "lblQuestionOrdinal"), "Вопрос 1 из 4");
    ASSERT_NE(form.Viewer(), nullptr);
    EXPECT_TRUE(form.Viewer()->ReadOnly());
    EXPECT_EQ(Answers(form), std::vector<int>{0});
    EXPECT_EQ(Label(form, "lblQuestionPartRight"), "100%");
    // The weight earned is the weight times the part right, here 1 x 1, written with two decimals.
    EXPECT_EQ(Label(form, "lblQuestionWeightRight"), "1.00");
    EXPECT_EQ(Label(form, "lblQuestionSection"), "Реки");
    auto& right = *form.findChild<QToolButton*>("sbRightAnswer");
    // The ampersand marks the letter that works with Alt, and the key events below depend on these
    // two letters.
    EXPECT_EQ(right.text().toStdString(), "Ве&рный ответ");
    EXPECT_EQ(form.findChild<QToolButton*>("sbUserAnswer")->text().toStdString(), "&Ваш ответ");
    QTest::mouseClick(&right, Qt::LeftButton);
    EXPECT_TRUE(form.ShowingRightAnswer());
    EXPECT_EQ(Answers(form), std::vector<int>{2});
    // Back to the student's answer, so that the first key press has something to change.
    form.SetShowRightAnswer(false);
    // The keyboard reaches both by their letters.
    form.activateWindow();
    // Shortcuts only work in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Qt has no named key constants for Cyrillic letters, so the code of the capital letter is
    // cast to a key and the small letter is passed as the typed text.
    QTest::sendKeyEvent(QTest::Click, &form, static_cast<Qt::Key>(QChar(u'Р').unicode()),
                        QStringLiteral(u"р"), Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ShowingRightAnswer(); }, 2000));
    QTest::sendKeyEvent(QTest::Click, &form, static_cast<Qt::Key>(QChar(u'В').unicode()),
                        QStringLiteral(u"в"), Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ShowingRightAnswer(); }, 2000));

    // The last question has no answer: the empty one, 0% and 0.00, grey on the diagram.
    form.SelectQuestion(3);
    // The stored part of -1 must not reach the labels: it is shown as 0% and earns 0.00 of the
    // weight 2.
    EXPECT_EQ(Answers(form), std::vector<int>{});
    EXPECT_EQ(Label(form, "lblQuestionPartRight"), "0%");
    EXPECT_EQ(Label(form, "lblQuestionWeightRight"), "0.00");
    EXPECT_EQ(Label(form, "lblQuestionWeight"), "2");
    TProgressDiagram& diagram = form.Diagram();
    const auto layout = diagram.Layout();
    // Takes the middle of a segment, where the fill is clear of borders. Parts 1, 0.5 and 0 give
    // green, yellow and red.
    auto colourOf = [&](int i) {
        return PixelOf(diagram, {layout[i].Left + layout[i].Width / 2, 8});
    };
    EXPECT_EQ(colourOf(0), QColor(0, 224, 0));
    EXPECT_EQ(colourOf(1), QColor(255, 255, 0));
    EXPECT_EQ(colourOf(2), QColor(224, 0, 0));
    // Question 3 is the current one, so the selection colour is looked for next to its left edge
    // and not in the middle.
    EXPECT_EQ(PixelOf(diagram, {layout[3].Left + 1, 8}), ToxDiagramColorScheme::SelectedColor());

    // Back and forward step through the questions; a diagram click selects one.
    EXPECT_FALSE(form.findChild<QAction*>("actForward")->isEnabled());
    // F2 steps back, from question 3 to question 2.
    QTest::keyClick(&form, Qt::Key_F2);
    EXPECT_EQ(form.CurrentQuestion(), 2);
    QTest::mouseClick(&diagram, Qt::LeftButton, {}, {layout[0].Left + 3, 8});
    EXPECT_EQ(form.CurrentQuestion(), 0);
    EXPECT_FALSE(form.findChild<QAction*>("actBack")->isEnabled());
}

TEST_F(SessionResultFormTest, SectionFilterMovesToTheSectionsNextQuestionElseThePrevious)
{
    Sample.ShowEverything();
    ToxSessionResultForm& form = OpenResult();
    form.PageControl().setCurrentIndex(1);
    QApplication::processEvents();
    auto& combo = *form.findChild<QComboBox*>("cbxSections");
    // One entry for all sections and then one for each of the three, so a section's entry is its
    // index plus one.
    ASSERT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.itemText(0).toStdString(), "(Все)");
    EXPECT_EQ(combo.itemText(2).toStdString(), "Горы");
    form.SetSectionFilter(1);  // from question 1 (section 0) forward to question 2
    EXPECT_EQ(form.CurrentQuestion(), 1);
    // The filter also governs stepping: from question 1 the next one in section 1 is 3, past
    // question 2, and after it there is none, which disables the forward action.
    form.GoForward();
    EXPECT_EQ(form.CurrentQuestion(), 3);
    EXPECT_FALSE(form.findChild<QAction*>("actForward")->isEnabled());
    form.SetSectionFilter(0);  // nothing of section 0 after question 4: back to question 3
    EXPECT_EQ(form.CurrentQuestion(), 2);
    // Questions outside the filter are only outlined; a click on one resets the filter.
    TProgressDiagram& diagram = form.Diagram();
    const auto layout = diagram.Layout();
    EXPECT_EQ(PixelOf(diagram, {layout[1].Left + layout[1].Width / 2, 8}),
              diagram.palette().color(QPalette::Window));
    // The filter is still on section 0 and question 1 belongs to section 1. The click has to clear
    // the filter, or the current question would lie outside it.
    QTest::mouseClick(&diagram, Qt::LeftButton, {}, {layout[1].Left + 3, 8});
    EXPECT_EQ(form.CurrentQuestion(), 1);
    EXPECT_EQ(form.SectionFilter(), -1);
    EXPECT_EQ(combo.currentIndex(), 0);
}

TEST_F(SessionResultFormTest, SectionTableSortsAndItsRowsFilterTheQuestions)
{
    Sample.ShowEverything();
    ToxSessionResultForm& form = OpenResult();
    auto& table = *form.findChild<QTreeWidget*>("lvSections");
    ASSERT_EQ(table.columnCount(), 5);
    EXPECT_EQ(table.headerItem()->text(4).toStdString(), "Всего вопросов");
    EXPECT_EQ(form.SectionOrder(), (std::vector<int>{0, 1, 2}));
    // The third section has a part right of 0.5 - 0.2 x 2 = 0.1, shown as 10 without a percent
    // sign, and a weight of 1.5 x 2 = 3.
    EXPECT_EQ(table.topLevelItem(2)->text(1).toStdString(), "10");
    EXPECT_EQ(table.topLevelItem(2)->text(2).toStdString(), "3.00");
    form.SortByColumn(4);  // another column starts descending, equal counts keep their order
    EXPECT_EQ(form.SectionOrder(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(table.topLevelItem(0)->text(0).toStdString(), "Озёра");
    EXPECT_EQ(table.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A second call on the same column turns the direction round. Sections 0 and 1 both count 2
    // questions and stay in that order in either direction.
    form.SortByColumn(4);
    EXPECT_EQ(form.SectionOrder(), (std::vector<int>{0, 1, 2}));
    // The first column differs from the others: it starts ascending.
    form.SortByColumn(0);
    EXPECT_TRUE(form.SortAscending());
    form.SortByColumn(0);
    // The first column sorts by the section's position and not by its name; by name, descending,
    // the order would be 0, 2, 1.
    EXPECT_EQ(form.SectionOrder(), (std::vector<int>{2, 1, 0}));

    // A row click filters the questions page by its section.
    form.PageControl().setCurrentIndex(2);
    // The order is reversed at this point, but the middle row of three holds the same section
    // either way.
    QTreeWidgetItem* mountains = table.topLevelItem(1);
    ASSERT_EQ(mountains->text(0).toStdString(), "Горы");
    // Item views get their mouse events through the viewport, and visualItemRect is in its
    // coordinates. The click both sets the filter and brings the questions page to the front.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                      table.visualItemRect(mountains).center());
    EXPECT_EQ(form.SectionFilter(), 1);
    EXPECT_EQ(form.CurrentQuestion(), 1);
    EXPECT_EQ(form.PageControl().currentIndex(), 1);
}

TEST_F(SessionResultFormTest, PolicyTakesOutColumnsDetailsAndTheAnswerSwitch)
{
    Sample.ShowEverything();
    ToxStudentResultPolicy& p = Sample.Result.GetPolicy();
    // This one flag takes out two columns, so the question count moves from column 4 to column 2.
    // Code that addresses columns by a fixed number would read the wrong one.
    p.SectionWeightRightAvailable = false;
    p.QuestionRightAnswerAvailable = false;
    p.QuestionPartRightAvailable = false;
    p.SectionQuestionsAvailable = false;
    ToxSessionResultForm& form = OpenResult();
    auto& table = *form.findChild<QTreeWidget*>("lvSections");
    EXPECT_EQ(table.columnCount(), 3);
    EXPECT_EQ(table.headerItem()->text(2).toStdString(), "Всего вопросов");
    for (const char* hidden :
         {"sbUserAnswer", "sbRightAnswer", "cbxSections", "lblSections", "lblQuestionPartRight",
          "lblQuestionWeightRight", "lblQuestionSection"})
        EXPECT_FALSE(Visible(form, hidden)) << hidden;
    // The weight stays, but the weight earned goes together with the part right, since dividing
    // one by the other would give the hidden part away.
    EXPECT_TRUE(Visible(form, "lblQuestionWeight"));
    form.SectionRowClicked(1);  // rows do not filter without the section's questions
    EXPECT_EQ(form.SectionFilter(), -1);
}

TEST_F(SessionResultFormTest, ClosingWithQuitOnCloseEndsTheProgramUnlessTheStripClosesAll)
{
    bool shutdown = false;
    // Replaces the shutdown handler, so the test records the request. The lambda refers to a local
    // variable and must not be called after the test ends.
    Main->OnShutdown = [&](TMainForm&) { shutdown = true; };
    ToxSessionResultForm& kept = OpenResult(1, true);
    EXPECT_TRUE(Main->CloseAll());
    // The shutdown may come through the event loop, so the loop runs for a moment before its
    // absence is checked.
    QTest::qWait(20);
    QApplication::processEvents();
    EXPECT_FALSE(shutdown);
    EXPECT_EQ(ToxSessionResultForm::GetForTaskServiceID(1), nullptr);
    (void)kept;

    // The pointer becomes null when the form is destroyed, which is how the test sees that closing
    // also deletes it.
    QPointer<ToxSessionResultForm> form(&OpenResult(2, true));
    QTest::mouseClick(form->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shutdown; }, 2000));
}

// The window opens with "Закрыть" focused; Enter on it and Escape anywhere close it.
TEST_F(SessionResultFormTest, EnterOnCloseAndEscapeCloseTheWindow)
{
    Sample.ShowEverything();
    // A null Focus means that the focus is expected in the question viewer and not on a named
    // button. Escape has to work from there too.
    const struct {
        const char* Page;
        Qt::Key Key;
        const char* Focus;
    } cases[] = {
        {"tsSummary", Qt::Key_Return, "btnClose"},
        {"tsSummary", Qt::Key_Enter, "btnClose"},
        {"tsSummary", Qt::Key_Escape, "btnClose"},
        {"tsQuestions", Qt::Key_Escape, nullptr},  // the viewer has the focus there
        {"tsSections", Qt::Key_Return, "btnClose"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.Page) + " " + std::to_string(c.Key);
        QPointer<ToxSessionResultForm> form(&OpenResult());
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        // The summary is the opening page. Leaving it alone checks the focus exactly as the window
        // sets it on opening.
        if (std::string(c.Page) != "tsSummary")
            form->PageControl().setCurrentWidget(form->findChild<QWidget*>(c.Page));
        QWidget* focus = form->focusWidget();
        ASSERT_NE(focus, nullptr) << name;
        if (c.Focus)
            EXPECT_EQ(focus->objectName().toStdString(), c.Focus) << name;
        else
            EXPECT_TRUE(form->Viewer()->isAncestorOf(focus) || focus == form->Viewer()) << name;
        // The key goes to the focused widget, as it would for a user. Sent to the form itself,
        // Enter would not show that the button has the focus.
        QTest::keyClick(focus, c.Key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form; }, 2000)) << name;
        // Does nothing if the form is already gone; after a failed case it clears the window away
        // before the next one opens.
        delete form.data();
    }
}

TEST_F(SessionResultFormTest, TheSiteLinkOpensThePlayersRedirect)
{
    ToxSessionResultForm& form = OpenResult();
    // Requests recorded by earlier tests would spoil the count of one below.
    ClearShellOpenRequests();
    QTest::mouseClick(form.findChild<QLabel*>("lblSite"), Qt::LeftButton);
    ASSERT_EQ(ShellOpenRequests().size(), 1u);
    EXPECT_EQ(ShellOpenRequests()[0], "https://oxel.example.org/redirect-from-player");
}

TEST_F(SessionResultFormTest, WindowLooks)
{
    Sample.ShowEverything();
    AtTestFonts([&](const std::string& font) {
        ToxSessionResultForm& form = OpenResult();
        // Drops a maximized state, if there is one, so that the fixed size takes effect and the
        // pages are compared at the same dimensions.
        form.setWindowState(Qt::WindowNoState);
        form.resize(900, 600);
        const char* pages[] = {"summary", "questions", "sections"};
        // Page by page from the tab bar, where the focus stays.
        form.PageControl().setFocus();
        for (int i = 0; i < 3; ++i) {
            form.PageControl().setCurrentIndex(i);
            QApplication::processEvents();
            ExpectWindowFits(form, std::string("session-result-") + pages[i] + "-" + font);
        }
        // The next font needs a form built under that font, so this one does not outlive its run.
        delete &form;
    });
}
