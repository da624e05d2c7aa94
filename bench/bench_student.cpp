// The student's test window in a session of 500 multiple-choice questions: the time from
// Forward to the next question shown (the copy, its viewer, the layout and the repaint) next
// to creating the viewer alone (the anchor), and one repaint of the progress diagram.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/BenchTiming.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelVisual/ProgressDiagram.h"
#include "mod/oxelVisual/TestSessionConnector.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/ProcessUtils.h"
#include "tech/ui/SystemUi.h"

namespace {

using Clock = std::chrono::steady_clock;
// GetStage and GetQuestions both loop to this count, so each question has its info at the same
// index.
constexpr int kQuestions = 500;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::unique_ptr<TQuestion> Question(int i)
{
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText("Какой из ответов верен в вопросе " + std::to_string(i + 1) + "?");
    for (const char* option : {"Первый", "Второй", "Третий", "Четвёртый"})
        q->AddAnswer().GetPaper().SetText(option);
    q->SetSingleChoice(true);
    return q;
}

// A session that confirms every answer at once.
class TBenchConnector : public ToxTestSessionConnector {
public:
    // Mixes the states by index: question 0 gets weight 1, answered, PartRight 1; question 1 gets
    // weight 2, not answered, -1; question 2 gets weight 3, answered, -1.
    void GetStage(ToxTestStage& stage) override
    {
        for (int i = 0; i < kQuestions; ++i) {
            auto info = std::make_unique<TQuestionInfo>();
            info->Weight = 1 + i % 3;
            info->Answered = i % 2 == 0;
            info->PartRight = i % 4 == 0 ? 1.0f : -1.0f;
            stage.AddQuestion(std::move(info));
        }
        stage.BrowsableQuestions = true;
        stage.TimeRemaining = 0.01;
        stage.TimeLimit = 0.02;
    }
    void GetQuestions(std::vector<std::unique_ptr<TQuestion>>& questions) override
    {
        for (int i = 0; i < kQuestions; ++i)
            questions.push_back(Question(i));
    }
    void FinishWork(bool, const std::vector<std::unique_ptr<TQuestion>>&, bool&) override {}
    void SetAnswer(int32_t index, const TQuestionState&) override
    {
        // The callback runs before SetAnswer returns, so no answer is ever left pending, in line
        // with the zero from GetUnsentAnswerCount.
        OnAnswerSet(*this, index, -1, -1, -2);
    }
    int32_t GetUnsentAnswerCount() override { return 0; }
    bool IsAnswerUnsent(int32_t) override { return false; }
    std::string GetRespondentName() override { return "Иванов Пётр"; }
    bool EnforcesTimeLimit() override { return false; }
};

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The strip refuses any other language, with a box nobody would close here.
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    ::unsetenv("LC_ALL");
    // The process id keeps runs at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_student." + std::to_string(::getpid()));
    // Made and exported before the application object exists, so that settings looked up through
    // XDG_CONFIG_HOME come from here and not from the user's own configuration.
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    InitLinkedModules();
    int rc = 0;
    {
        TApplication app(argc, argv);
        PrepareApplicationUi();
        // Has to follow the application object: Qt takes the locale from the environment there,
        // and the decimal comma of ru_RU would change how C functions print and parse numbers.
        std::setlocale(LC_NUMERIC, "C");
        auto main = std::make_unique<TMainForm>();
        auto* form = new ToxTestStudentForm;
        form->SetConnector(std::make_unique<TBenchConnector>());
        form->Init();
        // Clears a maximised or full-screen state, so that the fixed size below holds and runs
        // paint the same area.
        form->setWindowState(Qt::WindowNoState);
        form->resize(1280, 900);
        form->show();
        // Handles the events of the first showing now, so they don't count in the first timed
        // step.
        QApplication::processEvents();

        std::vector<double> anchor, forward, diagram;
        std::unique_ptr<TQuestion> sample = Question(0);
        // Sixty steps from question 0 stay well below kQuestions, so each GoForward has a next
        // question to show.
        for (int i = 0; i < 60; ++i) {
            auto t0 = Clock::now();
            {
                // The inner block destroys the viewer before the clock is read, so the anchor
                // includes its destruction.
                std::unique_ptr<TQuestionForm> viewer =
                    TQuestionForm::CreateMatchingForQuestion(*sample);
            }
            anchor.push_back(Ms(Clock::now() - t0));
            t0 = Clock::now();
            form->GoForward();
            // Delivers the events that GoForward queued; the repaint after it then paints at once,
            // where update() would only schedule it.
            QApplication::processEvents();
            form->repaint();
            forward.push_back(Ms(Clock::now() - t0));
            t0 = Clock::now();
            form->Diagram().repaint();
            diagram.push_back(Ms(Clock::now() - t0));
        }
        // Fewer than 60 moves would mean that some steps timed no change of question. The figures
        // are still printed, but the exit code becomes 1.
        if (form->CurrentIndex() != 60) {
            std::fprintf(stderr, "unexpected question %d\n", form->CurrentIndex());
            rc = 1;
        }
        std::printf("student window, %d questions: Forward to the next question shown %.2f ms "
                    "(viewer alone: %.2f ms); diagram repaint %.3f ms\n",
                    kQuestions, Median(forward), Median(anchor), Median(diagram));
        // Comes after the last use of form and before the block ends, since widgets must be gone
        // before the application object is.
        main->FreeAllWindows();
    }
    std::filesystem::remove_all(dir);
    return rc;
}
