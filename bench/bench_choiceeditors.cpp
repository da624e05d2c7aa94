// The choice and free-answer questions' editors at their kinds' limits (20 options, 20
// patterns) with long texts: opening the editor (all rows built), the rebuild after deleting
// and after moving an option or pattern, each until the rows are laid out; next to copying the
// question alone (the anchor), measured in turns in the same run. Medians of several runs;
// the author waits on every click, so each should stay under 50 ms.
//
// Usage: bench_choiceeditors

#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/SimpleQuestionEditor.h"
#include "mod/oxelBaseEditors/TestQuestionEditor.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/ProcessUtils.h"
#include "tech/ui/SystemUi.h"

namespace {

constexpr int kRuns = 9;

std::string LongText(int i)
{
    std::string text = "Вариант " + std::to_string(i + 1) + ": ";
    while (text.size() < 1500)
        text += "длинный текст варианта ответа с кириллицей и цифрами 0123456789, ";
    return text;
}

std::unique_ptr<TQuestion> ChoiceQuestion()
{
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText(LongText(100));
    for (int i = 0; i < TTestQuestionEditorForm::kMaxAnswers; ++i)
        q->AddAnswer().GetPaper().SetText(LongText(i));
    q->GetTestState().SetAnswers({0, 5});
    return q;
}

std::unique_ptr<TQuestion> FreeAnswerQuestion()
{
    auto q = std::make_unique<TSimpleQuestion>();
    q->GetQuestion().SetText(LongText(100));
    for (int i = 0; i < TSimpleQuestionEditorForm::kMaxPatterns; ++i) {
        auto p = std::make_unique<TBasicTextPattern>();
        p->SetDefaults();
        p->SetCriterionText(LongText(i).substr(0, 300));
        q->GetRightAnswer().Add(std::move(p));
    }
    return q;
}

// Focuses row's part that makes it the one worked on.
template <class Form>
void Enter(Form& form, int row)
{
    QWidget& r = form.Answers().Row(row);
    if (auto* edit = r.findChild<QLineEdit*>("edtPattern"))
        edit->setFocus();
    else
        form.Answers().Row(row).Frames()[0]->Viewer()->setFocus();
}

template <class Form>
void Measure(const char* name, const std::function<std::unique_ptr<TQuestion>()>& make)
{
    std::vector<double> anchor, open, remove, move;
    for (int run = 0; run < kRuns; ++run) {
        auto question = make();
        anchor.push_back(Ms([&] { question->Clone(); }));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        window.resize(900, 900);
        window.show();
        Form* form = nullptr;
        open.push_back(Ms([&] {
            form = new Form(*question);
            layout->addWidget(form);
            form->Shown();
            QApplication::processEvents();
        }));
        QApplication::setActiveWindow(&window);
        Enter(*form, 10);
        QApplication::processEvents();
        remove.push_back(Ms([&] {
            form->ActionByName("actDeleteAnswer")->trigger();
            QApplication::processEvents();
        }));
        // Back to the limit, then a move from the middle.
        form->ActionByName("actAddAnswer")->trigger();
        Enter(*form, 10);
        QApplication::processEvents();
        move.push_back(Ms([&] {
            form->ActionByName("actMoveDown")->trigger();
            QApplication::processEvents();
        }));
    }
    std::printf("%-12s copy of the question (anchor) %7.2f ms\n", name, Median(anchor));
    std::printf("%-12s open with all rows            %7.2f ms\n", name, Median(open));
    std::printf("%-12s rebuild after a delete        %7.2f ms\n", name, Median(remove));
    std::printf("%-12s rebuild after a move          %7.2f ms\n", name, Median(move));
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("LANG", "ru_RU.UTF-8", 0);
    InitLinkedModules();
    TApplication app(argc, argv);
    PrepareApplicationUi();
    Measure<TTestQuestionEditorForm>("choice", ChoiceQuestion);
    Measure<TSimpleQuestionEditorForm>("free answer", FreeAnswerQuestion);
    return 0;
}
