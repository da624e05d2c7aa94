// Finishing a network session from the student's window: after a failed FINISHWORK or a failed
// fetch of the results the student is asked what to do (No keeps the test window open), and the
// program ends with the last window when the test window was the only one.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <set>

#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/quarShell/BasicForm.h"
#include "tech/transport/LocalTransmitter.h"
#include "tech/ui/DialogSeams.h"
#include "NetSessionTestSupport.h"

namespace {

using namespace netsession;

constexpr char kRefusal[] = "Сервер недоступен.";

// The student's connection over the in-process bus with the chosen commands refused, as a
// server refuses them.
class TRefusingTransmitter : public TLocalTransmitter {
    OX_CLASS(TRefusingTransmitter, TLocalTransmitter);

public:
    TRefusingTransmitter(const TStudent& student, std::set<std::string> refused)
        : TLocalTransmitter(kInProcessServerAddress, {}, student.Account, student.Password, true),
          refused_(std::move(refused))
    {}

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        const std::string bytes = ReadWhole(message);
        if (!refused_.contains(ParseMessage(bytes).Command)) {
            TFastStringStream again(bytes);
            return TLocalTransmitter::TransmitRawMessage(again);
        }
        const std::string reply = ErrorReply(kRefusal);
        const auto size = static_cast<int32_t>(reply.size());
        return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(reply), size);
    }

private:
    std::set<std::string> refused_;
};

struct TFinishCase {
    const char* Name;
    const char* Refused;  // the command the server refuses; "" for none
    bool OtherWindow;     // another window is open beside the test window
    TMessageButton Answer;
    // What the student is asked after the refusal.
    const char* Error;
    const char* Question;
    TMessageButton Default;
    bool WindowStays;
    bool ProgramEnds;  // after the test window, and the result window when one opened
};

const TFinishCase kFinishCases[] = {
    {"FinishRefusedNoKeepsTheWindow", "FINISHWORK", false, mbNo,
     "Ошибка при завершении работы:", "Прервать сеанс тестирования?", mbNo, true, false},
    {"FinishRefusedYesEndsTheProgram", "FINISHWORK", false, mbYes,
     "Ошибка при завершении работы:", "Прервать сеанс тестирования?", mbNo, false, true},
    {"FinishRefusedYesBesideAnotherWindow", "FINISHWORK", true, mbYes,
     "Ошибка при завершении работы:", "Прервать сеанс тестирования?", mbNo, false, false},
    {"ResultsRefusedNoKeepsTheWindow", "GETSTUDENTSESSIONRESULT", false, mbNo,
     "Ошибка при загрузке результатов тестирования:", "Завершить работу?", mbYes, true, false},
    {"ResultsRefusedYesEndsTheProgram", "GETSTUDENTSESSIONRESULT", false, mbYes,
     "Ошибка при загрузке результатов тестирования:", "Завершить работу?", mbYes, false, true},
    {"ResultsRefusedYesBesideAnotherWindow", "GETSTUDENTSESSIONRESULT", true, mbYes,
     "Ошибка при загрузке результатов тестирования:", "Завершить работу?", mbYes, false, false},
    {"ResultWindowEndsTheProgramWhenClosed", "", false, mbYes, "", "", mbYes, false, true},
    {"ResultWindowBesideAnotherWindow", "", true, mbYes, "", "", mbYes, false, false},
};

void PrintTo(const TFinishCase& c, std::ostream* os)
{
    *os << c.Name;
}

class NetSessionFinishTest : public NetSessionFixture,
                             public ::testing::WithParamInterface<TFinishCase> {
protected:
    void SetUp() override
    {
        NetSessionFixture::SetUp();
        StartServer(TKernelTransport::Local);
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
        main->show();
        main->OnShutdown = [this](TMainForm&) { shutdown = true; };
        TMessageBox::ClearShown();
    }

    // The test window of the first student over a connection that refuses the case's command.
    ToxTestStudentForm& OpenWindow()
    {
        std::set<std::string> refused;
        if (*GetParam().Refused)
            refused.insert(GetParam().Refused);
        auto t = std::make_unique<TRefusingTransmitter>(server->Students()[0], std::move(refused));
        ToxTestClient(*t, task).RegisterRespondent();
        auto* form = new ToxTestStudentForm;
        form->SetConnector(std::make_unique<ToxNetTestSessionConnector>(std::move(t), task));
        form->Init();
        form->show();
        return *form;
    }

    // Whether the program ends once the events queued by the closing windows have run.
    bool ProgramEnds()
    {
        if (QTest::qWaitFor([&] { return shutdown; }, 500))
            return true;
        QApplication::processEvents();
        return shutdown;
    }

    bool shutdown = false;
};

TEST_P(NetSessionFinishTest, AsksAfterAnErrorAndEndsTheProgramWithTheOnlyWindow)
{
    const TFinishCase& c = GetParam();
    if (c.OtherWindow)
        new TBasicForm;  // freed with the strip's windows
    ToxTestStudentForm& window = OpenWindow();
    QPointer<ToxTestStudentForm> form(&window);
    ASSERT_EQ(window.QuestionCount(), 3);

    TMessageBox::SetNextAnswer(mbYes);  // "Завершить работу?" of the window
    if (*c.Refused)
        TMessageBox::SetNextAnswer(c.Answer);
    window.close();
    const std::vector<TMessageRecord>& shown = TMessageBox::Shown();
    ASSERT_EQ(shown.size(), *c.Refused ? 2u : 1u);
    if (*c.Refused) {
        const TMessageRecord& asked = shown[1];
        EXPECT_EQ(asked.Kind, TMessageKind::Error);
        EXPECT_EQ(asked.Title, "Ошибка");
        EXPECT_EQ(asked.Text, std::string(c.Error) + "\r\n  " + kRefusal + "\r\n" + c.Question);
        EXPECT_EQ(asked.Buttons, static_cast<unsigned>(mbYes | mbNo));
        EXPECT_EQ(asked.DefaultButton, c.Default);
    }
    QApplication::processEvents();
    ASSERT_EQ(!form.isNull(), c.WindowStays);
    if (c.WindowStays) {
        EXPECT_FALSE(window.Finished());
        EXPECT_EQ(main->GetOpenWindowCount(), 1);
        EXPECT_FALSE(ProgramEnds());
        return;
    }

    ToxSessionResultForm* result = ToxSessionResultForm::GetForTaskServiceID(task);
    EXPECT_EQ(result != nullptr, !*c.Refused) << "the results open when they came";
    if (result) {
        EXPECT_FALSE(ProgramEnds()) << "not while the result window is open";
        result->close();
    }
    EXPECT_EQ(ProgramEnds(), c.ProgramEnds);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetSessionFinishTest, ::testing::ValuesIn(kFinishCases),
                         [](const ::testing::TestParamInfo<TFinishCase>& p) {
                             return std::string(p.param.Name);
                         });

}  // namespace
