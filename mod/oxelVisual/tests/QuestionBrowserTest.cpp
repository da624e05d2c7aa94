/*
 * Drives the question browser through its real modal call and checks the index it returns, along
 * with its captions, row colours, placement and scrolling. The modal call does not return until
 * the dialog closes, so each test first queues a script that acts on the open dialog, then makes
 * the call and checks its result. A script therefore has to end by closing the dialog, through a
 * row click, Escape, the close button or a reject.
 */
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "mod/oxelVisual/QuestionBrowser.h"
#include "testing/UiTestEnvironment.h"

namespace {

class QuestionBrowserTest : public TUiTest {};

std::vector<TBrowserQuestion> Questions(int count)
{
    std::vector<TBrowserQuestion> questions;
    // Texts count from 1 while indices count from 0, so index 11 reads "номер 12"; the flag is set
    // for indices 0, 3, 6 and so on.
    for (int i = 0; i < count; ++i)
        questions.push_back({"Вопрос о столице страны номер " + std::to_string(i + 1), i % 3 == 0});
    return questions;
}

const QRect kRect(100, 80, 420, 300);

// Clicks the row of index in the browser the next modal run shows.
void QueueClickOn(int index, int* seenCurrent = nullptr)
{
    // The script runs later, inside the modal call, so whatever seenCurrent points to must still
    // be alive then.
    TModalDialog::QueueScript([index, seenCurrent](QDialog& d) {
        auto& form = static_cast<TQuestionBrowserForm&>(d);
        if (seenCurrent)
            *seenCurrent = form.CurrentIndex();
        QListWidget& list = form.Questions();
        // visualItemRect is in viewport coordinates, so the row is scrolled into view first;
        // otherwise the click could land outside the viewport.
        list.scrollToItem(list.item(index));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          list.visualItemRect(list.item(index)).center());
    });
}

}  // namespace

TEST_F(QuestionBrowserTest, CaptionsAndColours)
{
    EXPECT_EQ(BrowserCaption(11, "Столица Франции?"), "12. Столица Франции?");
    struct {
        bool Hot, Current, Answered;
        unsigned Rgb;
    } cases[] = {
        {true, true, true, 0x0000FF},   {false, true, true, 0x800000},
        {false, false, true, 0x808080}, {false, false, false, 0x000000},
        {true, false, false, 0x0000FF},
    };
    // The cases fix the precedence: hot wins over current, and current wins over answered.
    for (const auto& c : cases)
        EXPECT_EQ(BrowserRowColor(c.Hot, c.Current, c.Answered), c.Rgb)
            << c.Hot << c.Current << c.Answered;
}

TEST_F(QuestionBrowserTest, ClickReturnsTheRowsIndex)
{
    // Neither a row index nor the -1 of a cancelled run, so a script that never ran shows up in
    // the check.
    int current = -2;
    QueueClickOn(11, &current);
    EXPECT_EQ(ShowQuestionBrowser(kRect, Questions(20), 4), 11);
    EXPECT_EQ(current, 4);
    QueueClickOn(4);  // the current question itself
    EXPECT_EQ(ShowQuestionBrowser(kRect, Questions(20), 4), 4);
}

TEST_F(QuestionBrowserTest, EscAndCloseReturnMinusOne)
{
    TModalDialog::QueueScript([](QDialog& d) {
        QTest::keyClick(&static_cast<TQuestionBrowserForm&>(d).Questions(), Qt::Key_Escape);
    });
    EXPECT_EQ(ShowQuestionBrowser(kRect, Questions(5), 2), -1);
    TModalDialog::QueueScript([](QDialog& d) {
        auto* close = d.findChild<QPushButton*>("btnClose");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text().toStdString(), "Закрыть");
        close->click();
    });
    EXPECT_EQ(ShowQuestionBrowser(kRect, Questions(5), 2), -1);
}

TEST_F(QuestionBrowserTest, OpensOverTheRectScrolledToTheCurrentQuestion)
{
    TModalDialog::QueueScript([](QDialog& d) {
        auto& form = static_cast<TQuestionBrowserForm&>(d);
        EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(form.geometry(), kRect);
        EXPECT_EQ(form.windowTitle().toStdString(), "Обзор вопросов");
        QListWidget& list = form.Questions();
        ASSERT_EQ(list.count(), 500);
        EXPECT_EQ(list.item(11)->text().toStdString(), "12. Вопрос о столице страны номер 12");
        // With 500 rows in a window 300 pixels high, row 430 is visible only if the list has
        // scrolled.
        const QRect row = list.visualItemRect(list.item(430));
        EXPECT_TRUE(list.viewport()->rect().contains(row)) << "the current row is not visible";
        EXPECT_GT(list.verticalScrollBar()->value(), 0);

        // Rows are never selected, not by a click on empty space nor by the keyboard.
        QTest::keyClick(&list, Qt::Key_Down);
        QTest::keyClick(&list, Qt::Key_Space);
        EXPECT_TRUE(list.selectedItems().isEmpty());
        // The keys above try only the keyboard; the missing flag rules out selection by mouse as
        // well.
        for (int i = 0; i < list.count(); ++i)
            ASSERT_FALSE(list.item(i)->flags() & Qt::ItemIsSelectable) << i;
        form.reject();
    });
    EXPECT_EQ(ShowQuestionBrowser(kRect, Questions(500), 430), -1);
}
