// Where the student's test window and the session result window stand, as the window system
// shows them: both cover the whole screen, the strip's band too, with every button on it. Run
// offscreen with the other suites and under a window manager on a virtual display
// (ctest -L wm), at scale 1 and 2.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "tech/ui/WindowSystem.h"
#include "testing/WindowPlacement.h"
#include "StudentTestSupport.h"

namespace {

using namespace WindowPlacement;

class TStudentWindowsPlacementTest : public TStudentUiTest {
protected:
    void SetUp() override
    {
        TStudentUiTest::SetUp();
        ASSERT_TRUE(WaitForExposed(Main.get()));
    }
    void TearDown() override
    {
        const QScreen* screen = Main ? Main->screen() : nullptr;
        const QRect strip = Main ? FrameGeometry(*Main) : QRect();
        const bool kept = Main && Main->BandsHonoured();
        TStudentUiTest::TearDown();
        if (kept)
            WaitForBandGivenBack(screen, strip);
    }

    // The window covers the screen, maximised, and the named buttons are shown (on the screen,
    // as all its buttons must be).
    static void ExpectCoversScreen(const std::string& what, QWidget& window,
                                   std::initializer_list<const char*> buttons)
    {
        ExpectPlaced(what, [&] {
            std::vector<std::string> faults = CoversScreenFaults(window);
            if (!window.isMaximized())
                faults.push_back("not maximised");
            for (const char* name : buttons) {
                auto* button = window.findChild<QAbstractButton*>(name);
                if (!button || !button->isVisible())
                    faults.push_back(std::string(name) + " not shown");
            }
            return faults;
        });
    }
};

TEST_F(TStudentWindowsPlacementTest, TheTestWindowCoversTheScreenWithItsButtonsOnIt)
{
    ToxTestStudentForm& form = Open(Session(4));
    ExpectCoversScreen("the test window", form,
                       {"btnAnswer", "btnBack", "btnForward", "btnFinish"});
}

TEST_F(TStudentWindowsPlacementTest, TheResultWindowCoversTheScreenWithItsButtonsOnIt)
{
    ToxStudentSessionResult result;
    result.LastName = "Иванов";
    result.FirstName = "Пётр";
    result.TestName = "География";
    result.PartRight = 0.5f;
    result.QuestionCount = 2;
    for (int i = 0; i < 2; ++i) {
        auto question = std::make_unique<ToxStudentQuestionResult>();
        question->Weight = 1;
        question->PartRight = static_cast<float>(i);
        question->EmptyAnswer = std::make_unique<TTestQuestionState>();
        result.AddQuestionResult(std::move(question));
    }
    ToxStudentResultPolicy& policy = result.GetPolicy();
    policy.ResultsAvailable = policy.TotalPartRightAvailable = true;
    policy.QuestionResultsAvailable = policy.QuestionPartRightAvailable = true;
    auto* form = new ToxSessionResultForm;
    form->Init(7, result, ChoiceQuestions(2), false, true);
    form->show();
    ExpectCoversScreen("the result window", *form, {"btnClose"});
}

}  // namespace
