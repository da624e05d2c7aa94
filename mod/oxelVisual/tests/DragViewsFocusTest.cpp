// The views answered by dragging cards when they go with a card held and focused: the next
// question replacing the view mid-drag, the window closing, and the keyboard left in each of
// the view's fields as it goes.

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "VisualTestSupport.h"
#include "mod/oxelVisual/ArrangeQuestionForm.h"
#include "mod/oxelVisual/BindQuestionForm.h"
#include "mod/oxelVisual/SequenceQuestionForm.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// One kind of drag view: a question of it with two free cards.
struct TDragKind {
    const char* Name;
    std::function<std::unique_ptr<TQuestion>()> Make;
};

const TDragKind kDragKinds[] = {
    {"sequence",
     [] {
         return SequenceQuestion({"Крещение Руси", "Ледовое побоище"}, {-1, -1});
     }},
    {"bind",
     [] {
         return BindQuestion({"Франция", "Италия"}, {"Париж", "Рим"}, {-1, -1});
     }},
    {"arrange",
     [] {
         return ArrangeQuestion({"Существительные", "Глаголы"}, {"стол", "бежать"}, {-1, -1});
     }},
};

class DragViewsFocusTest : public TUiTest, public ::testing::WithParamInterface<TDragKind> {};

// A card held over the first target: the drag is under way and the card has the keyboard.
void HoldFirstCard(TDragQuestionForm& view)
{
    TCardDrag drag(view, 0);
    drag.MoveToContent(Inside(view.Layout().Targets[0]));
    ASSERT_EQ(view.DragState(), TDragState::Dragging);
    ASSERT_EQ(QApplication::focusWidget(), &view.Card(0));
}

}  // namespace

TEST_P(DragViewsFocusTest, ViewGoesWhileACardIsHeld)
{
    const std::unique_ptr<TQuestion> first = GetParam().Make();
    const std::unique_ptr<TQuestion> second = GetParam().Make();
    auto window = std::make_unique<TViewWindow>(QSize(640, 600));
    ASSERT_NO_FATAL_FAILURE(HoldFirstCard(window->Show<TDragQuestionForm>(*first)));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window->Window()));

    // The next question replaces the view under the held card.
    window->Host().SetQuestion(second.get(), false);
    QApplication::processEvents();
    auto* view = dynamic_cast<TDragQuestionForm*>(window->Host().Form());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->DragState(), TDragState::Idle);

    // The window closes under a held card.
    ASSERT_NO_FATAL_FAILURE(HoldFirstCard(*view));
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_P(DragViewsFocusTest, ClosesWithTheKeyboardInEachField)
{
    const std::unique_ptr<TQuestion> question = GetParam().Make();
    ExpectClosesWithFocusInside(
        [&] {
            auto window = std::make_unique<QWidget>();
            window->resize(640, 600);
            auto* layout = new QVBoxLayout(window.get());
            auto* host = new TQuestionViewHost(window.get());
            layout->addWidget(host);
            host->SetQuestion(question.get(), false);
            return window;
        },
        GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DragViewsFocusTest, ::testing::ValuesIn(kDragKinds),
                         [](const ::testing::TestParamInfo<TDragKind>& kind) {
                             return std::string(kind.param.Name);
                         });
