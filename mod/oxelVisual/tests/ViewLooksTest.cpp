/*
 * Puts five kinds of question and the question browser on screen at the test fonts and hands each
 * window to ExpectWindowFits. A question is built once with text and a picture, then
 * ExpectViewFits shows it in a new window per font. The browser is modal, so its check runs from a
 * script queued before the call.
 */
#include <gtest/gtest.h>

#include <QListWidget>

#include "mod/oxelVisual/ArrangeQuestionForm.h"
#include "mod/oxelVisual/BindQuestionForm.h"
#include "mod/oxelVisual/QuestionBrowser.h"
#include "mod/oxelVisual/SequenceQuestionForm.h"
#include "mod/oxelVisual/SimpleQuestionForm.h"
#include "mod/oxelVisual/TestQuestionForm.h"
#include "testing/WindowChecks.h"
#include "VisualTestSupport.h"

namespace {

class ViewLooksTest : public TUiTest {};

// The question text of every picture: Cyrillic with a picture after it.
std::unique_ptr<TQuestion> WithPicture(std::unique_ptr<TPaperQuestion> q, const std::string& text)
{
    // The builders have already filled this paper without a picture, so this second fill sets the
    // final text and adds the one picture.
    FillPaper(q->GetQuestion(), text, true);
    return q;
}

void ExpectViewFits(TQuestion& question, const std::string& name)
{
    // A failed ASSERT inside the lambda returns from the lambda only, not from the test.
    AtTestFonts([&](const std::string& font) {
        // The window lives for one font, while the question belongs to the caller and outlives it,
        // as the host gets only a pointer.
        TViewWindow window({560, 420});
        window.Host().SetQuestion(&question);
        window.Window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.Window()));
        // Without a form there is nothing to measure; the host's error text says why.
        ASSERT_NE(window.Host().Form(), nullptr) << window.Host().Error();
        ExpectWindowFits(window.Window(), name + "-" + font);
    });
}

}  // namespace

TEST_F(ViewLooksTest, WindowLooks)
{
    auto simple = WithPicture(SimpleQuestion(""), "Назовите город, изображённый на картинке.");
    static_cast<TSimpleQuestion&>(*simple).GetSimpleState().SetAnswer("Москва");
    ExpectViewFits(*simple, "simple-question-view");

    auto choice = WithPicture(
        ChoiceQuestion("", {"Столица России", "Крупнейший город Европы", "Порт на Чёрном море"},
                       false, {0, 1}),
        "Что верно для города на картинке?");
    ExpectViewFits(*choice, "test-question-view");

    auto sequence = WithPicture(
        SequenceQuestion({"Крещение Руси", "Ледовое побоище", "Куликовская битва"}, {2, -1, 0}),
        "Расположите события в порядке их наступления.");
    ExpectViewFits(*sequence, "sequence-question-view");

    auto bind =
        WithPicture(BindQuestion({"Франция", "Италия"}, {"Рим", "Париж", "Мадрид"}, {1, -1}),
                    "Сопоставьте страны и их столицы.");
    ExpectViewFits(*bind, "bind-question-view");

    auto arrange =
        WithPicture(ArrangeQuestion({"Существительные", "Глаголы"},
                                    {"стол", "бежать", "окно", "думать"}, {0, 1, -1, -1}),
                    "Распределите слова по частям речи.");
    ExpectViewFits(*arrange, "arrange-question-view");

    AtTestFonts([&](const std::string& font) {
        std::vector<TBrowserQuestion> questions;
        // With 40 rows, the flag is set for i = 0, 4, ... 36, which is ten of them.
        for (int i = 0; i < 40; ++i)
            questions.push_back(
                {"Вопрос о столице страны номер " + std::to_string(i + 1), i % 4 == 0});
        // The script has to be queued first: ShowQuestionBrowser returns only once the dialog
        // closes, and the reject here closes it.
        TModalDialog::QueueScript([&](QDialog& d) {
            ExpectWindowFits(d, "question-browser-" + font);
            d.reject();
        });
        ShowQuestionBrowser({100, 80, 420, 360}, questions, 7);
    });
}
