// Leading from an answer to its question: an open editor of the test is reused, else the test
// opener opens one; the question is selected there, and a missing one is reported.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelResultsUi/ArcReportPage.h"
#include "mod/oxelResultsUi/QuestionOpening.h"
#include "mod/oxelResultsUi/tests/QuestionOpeningProbe.h"
#include "mod/oxelResultsUi/tests/ResultsUiTestSupport.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/ExceptionMessage.h"

namespace {

class ToxTestOpener : public ToxAbstractTestOpener {
    OX_CLASS(ToxTestOpener, ToxAbstractTestOpener);

protected:
    void* DoOpenTest(TID testID) override
    {
        probeOpener.Calls.push_back(testID);
        if (testID == 0)
            throw Exception("Объект не найден.");
        auto* editor = new TProbeTestEditor(testID, probeOpener.FirstTag);
        probeOpener.Editors.push_back(editor);
        return static_cast<ToxEditorForm*>(editor);
    }
};
OX_REGISTER_CLASS(ToxTestOpener);

class QuestionOpeningTest : public TResultsUiTest {
protected:
    void SetUp() override
    {
        TResultsUiTest::SetUp();
        probeOpener = {};
    }
};

TEST_F(QuestionOpeningTest, AnOpenEditorOfTheTestIsReusedAndTheQuestionSelected)
{
    auto* other = new TProbeTestEditor(8);
    new TPlainTestEditor(7);  // the test, but it cannot select
    auto* editor = new TProbeTestEditor(7);
    OpenQuestionInEditor(2, 7);
    EXPECT_EQ(editor->Selected, std::vector<int64_t>{2});
    EXPECT_TRUE(other->Selected.empty());
    EXPECT_TRUE(probeOpener.Calls.empty());
    EXPECT_TRUE(editor->isVisible());
}

TEST_F(QuestionOpeningTest, WithoutAnEditorTheOpenerOpensTheTest)
{
    OpenQuestionInEditor(3, 9);
    ASSERT_EQ(probeOpener.Calls, std::vector<TID>{9});
    EXPECT_EQ(probeOpener.Editors.at(0)->Selected, std::vector<int64_t>{3});
    EXPECT_TRUE(probeOpener.Editors.at(0)->isVisible());
    // The next time the window the opener made is reused.
    OpenQuestionInEditor(1, 9);
    EXPECT_EQ(probeOpener.Calls.size(), 1u);
    EXPECT_EQ(probeOpener.Editors.at(0)->Selected, (std::vector<int64_t>{3, 1}));
}

TEST_F(QuestionOpeningTest, AQuestionTheTestNoLongerHoldsIsReportedAfterTheWindowComesForward)
{
    auto* editor = new TProbeTestEditor(7);
    editor->hide();
    EXPECT_EQ(MessageOf([] { OpenQuestionInEditor(99, 7); }), "Вопрос не найден.");
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->Selected.empty());
    // A test the opener cannot open passes its failure on.
    EXPECT_EQ(MessageOf([] { OpenQuestionInEditor(1, 0); }), "Объект не найден.");
}

TEST_F(QuestionOpeningTest, ADetailRowOfTheQuestionProgressLeadsToItsSourceQuestion)
{
    ToxTestClient client{Transmitter, 77};
    const std::unique_ptr<TCommonTestInfo> info = client.GetTestInfo();
    auto* form = new TQuestionProgressForm;
    form->Init({2}, client, "Контрольная", *info);
    form->show();
    auto* action = form->findChild<QAction*>("actOpenSourceQuestion");
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->isEnabled());
    // Respondent 2's first row is the task's second question, code 12, of test 42.
    FocusRecord(form->DetailWidget(), form->DetailView().RecordsInDisplayOrder().at(0));
    ASSERT_TRUE(action->isEnabled());
    probeOpener.FirstTag = 11;
    form->OpenSourceQuestion();
    ASSERT_EQ(probeOpener.Calls, std::vector<TID>{TFakeTeacherTask::kTestID});
    EXPECT_EQ(probeOpener.Editors.at(0)->Selected, std::vector<int64_t>{12});
}

}  // namespace
