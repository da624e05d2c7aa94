// The test editor's live searches on a test of 2,000 questions: one edit of one question with
// the update of the problem page and of a text search, next to a full search of the test by
// both (the anchor), measured in the same run; and 10,000 hits of one page brought into the
// results list until it has painted. Medians of several runs.

#include <QApplication>
#include <QListView>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/TestSearchController.h"
#include "mod/oxelBaseEditors/TestSearcher.h"
#include "mod/paper/Paper.h"
#include "tech/core/ProcessUtils.h"

namespace {

constexpr int kQuestions = 2000;
constexpr int kEdits = 51;
constexpr int kFullRuns = 7;

// About 130 characters ending in repeat times the sought word.
std::string Sentence(int n, int repeat)
{
    static const char* const kWords[] = {"функция", "уравнение", "корень",  "множество",
                                         "столица", "граница",   "область", "значение"};
    std::string text = "Вопрос " + std::to_string(n) + ":";
    for (int i = 0; i < 12; ++i) {
        text += ' ';
        text += kWords[(n * 5 + i) % 8];
    }
    for (int i = 0; i < repeat; ++i)
        text += " река";
    return text;
}

// Every tenth question lacks its right answer, which is a problem; with repeat 0 every twelfth
// question holds the sought word once.
std::unique_ptr<ToxTest> MakeTest(int repeat)
{
    auto test = std::make_unique<ToxTest>();
    for (int n = 0; n < kQuestions; ++n) {
        auto q = std::make_unique<TTestQuestion>();
        q->GetQuestion().SetText(Sentence(n, repeat > 0 ? repeat : n % 12 == 0 ? 1 : 0));
        for (int a = 0; a < 4; ++a)
            q->AddAnswer().GetPaper().SetText("Ответ " + std::to_string(a));
        if (n % 10 != 0)
            q->GetTestState().AddAnswer(1);
        test->GetSection().AddQuestion(std::move(q));
    }
    return test;
}

void EditAndUpdate()
{
    auto test = MakeTest(0);
    TProblemQuestionPredicate problems;
    TTextQuestionPredicate text;
    text.SetText("река");
    std::vector<double> full;
    std::vector<double> update;
    TTestSearcher problemPage(*test, problems);
    TTestSearcher textPage(*test, text);
    for (int run = 0; run < kEdits; ++run) {
        if (run % (kEdits / kFullRuns) == 0)  // the anchor, in turns with the edits
            full.push_back(Ms([&] {
                TTestSearcher a(*test, problems);
                TTestSearcher b(*test, text);
            }));
        TQuestion& q = test->GetSection().GetQuestions((run * 37) % kQuestions);
        update.push_back(Ms([&] {
            q.SetPoints(run % 2 + 1);
            problemPage.Update();
            textPage.Update();
        }));
    }
    const double anchor = Median(full);
    const double edit = Median(update);
    std::printf("full search of %d questions (problems + text, anchor): %8.3f ms\n", kQuestions,
                anchor);
    std::printf("one edit + update of both pages:                       %8.3f ms  (%.2f %% of "
                "the anchor)\n",
                edit, 100.0 * edit / anchor);
    std::printf("  problems: %d markers, text hits: %d\n", problemPage.MarkerCount(),
                textPage.MarkerCount());
}

void ShowHits()
{
    auto test = MakeTest(5);
    TTextQuestionPredicate text;
    text.SetText("река");
    QWidget panel;
    new QVBoxLayout(&panel);
    TTestSearchController controller(*test, nullptr, panel);
    const int page = controller.AddPage(text, QIcon());
    panel.resize(800, 400);
    panel.show();
    QApplication::processEvents();
    std::vector<double> shown;
    for (int run = 0; run < kFullRuns; ++run) {
        shown.push_back(Ms([&] {
            controller.SetCurrentPage(page);
            controller.List().viewport()->repaint();
            QApplication::processEvents();
        }));
        controller.SetCurrentPage(-1);
    }
    std::printf("%d hits into the results list until painted:         %8.3f ms\n",
                controller.GetPages(page).Searcher->MarkerCount(), Median(shown));
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    EditAndUpdate();
    ShowHits();
    return 0;
}
