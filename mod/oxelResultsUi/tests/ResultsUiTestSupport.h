#pragma once
// The result windows' tests: a shown strip, a fake task with three respondents and their
// question rows, a stand-in viewer for multiple-choice questions, and a mock clock that the
// live view's poller waits on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelResultsUi/QuestionProgressForm.h"
#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "mod/oxelResultsUi/tests/FakeTeacherTask.h"
#include "mod/quarShell/MainForm.h"
#include "tech/reportview/ReportView.h"
#include "tech/reportviewUi/ReportViewWidget.h"
#include "tech/ui/FormUtils.h"
#include "testing/MockClock.h"
#include "testing/UiTestEnvironment.h"

// Stands in for the multiple-choice viewer: shows the question's text and, when an answer
// state is given, which options it marks.
class TTestQuestionForm : public TQuestionForm {
    Q_OBJECT
    OX_CLASS(TTestQuestionForm, TQuestionForm);

public:
    explicit TTestQuestionForm(TQuestion& question) : TQuestionForm(question)
    {
        auto* layout = new QVBoxLayout(this);
        auto* text = new QLabel(QString::fromStdString(question.GetText()), this);
        text->setObjectName("lblText");
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(text);
        std::string marked;
        if (auto* choice = dynamic_cast<TTestQuestion*>(&question))
            for (int i = 0; i < choice->GetTestState().GetAnswerCount(); ++i)
                marked += std::to_string(choice->GetTestState().GetAnswers(i)) + " ";
        auto* state = new QLabel(QString::fromStdString("Отмечено: " + marked), this);
        state->setObjectName("lblState");
        layout->addWidget(state);
        layout->addStretch(1);
    }
};

class TResultsUiTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        Main = std::make_unique<TMainForm>();
        ASSERT_TRUE(Main->Initialized());
        Main->show();
        AddRespondent(1, "Иванов", "Пётр", "11-А", 10, 6, 4);
        AddRespondent(2, "Петров", "Иван", "11-А", 10, 10, 9);
        AddRespondent(3, "Сидорова", "Анна", "11-Б", 10, 2, 2);
        Task.Question(1, 0, 0, 2, 1.0f);
        Task.Question(1, 1, 1, 3, 0.0f);
        Task.Question(1, 2, 2, 5, -1);
        Task.Question(2, 0, 1, 3, 1.0f);
        Task.Question(2, 1, 2, 5, 0.5f);
        Task.Question(3, 0, 0, 2, -1);
        ClearShellOpenRequests();
        TMessageBox::ClearShown();
    }
    void TearDown() override
    {
        if (Main) {
            Main->FreeAllWindows();
            Main.reset();
        }
        TUiTest::TearDown();
    }

    ToxRespondent& AddRespondent(TSID sid, const std::string& last, const std::string& first,
                                 const std::string& group, int32_t total, int32_t done, float right)
    {
        ToxRespondent& r = Task.Respondent(sid, last);
        r.FirstName = first;
        r.GroupName = group;
        r.GroupSID = group == "11-А" ? 100 : 200;
        r.WeightTotal = total;
        r.WeightDone = done;
        r.WeightRight = right;
        r.Mark = right >= 5 ? "5" : "3";
        return r;
    }

    // A live view of the fake task, opened and shown; its poller talks to the task as well.
    // sized: at a size of the test's, else at the size the window takes by itself.
    ToxTestTeacherForm& OpenLiveView(bool sized = true)
    {
        auto* form = new ToxTestTeacherForm;
        form->TaskID = 77;
        form->TaskTitle = "Контрольная";
        form->SetTransmitter(Transmitter);
        form->SetPollerTransmitterFactory(
            [this](TStream&) { return std::make_unique<TFakeTeacherTransmitter>(Task, true); });
        form->Open();
        form->setWindowTitle(QString::fromUtf8("Контрольная [11-А, 11-Б]"));
        if (sized)
            form->resize(1000, 500);
        form->show();
        return *form;
    }

    // Moves the clock one poller interval and waits until the window has taken the result.
    void Poll()
    {
        const int before = Task.Count("GETPROGRESS");
        Clock.Advance(TGetProgressThread::kIntervalMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Task.Count("GETPROGRESS") > before; }, 5000));
        // The poller's notification arrives through the event loop.
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }

    static std::string Names(const TReportView& view)
    {
        std::string s;
        for (TReportRecord r : view.RecordsInDisplayOrder())
            s += static_cast<const ToxRespondent*>(r)->LastName + ";";
        return s;
    }
    static void Select(ToxTestTeacherForm& form, std::initializer_list<TSID> sids)
    {
        TReportView& view = form.View();
        view.ClearSelection();
        for (TReportRecord r : view.RecordsInDisplayOrder())
            for (TSID sid : sids)
                if (static_cast<const ToxRespondent*>(r)->SID == sid)
                    view.Select(r, true);
        form.ViewWidget().SyncFromView();
        form.UpdateActions();
    }
    static void DeleteClosed()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TMockClock Clock{1000000};
    TFakeTeacherTask Task;
    TFakeTeacherTransmitter Transmitter{Task, true};
    std::unique_ptr<TMainForm> Main;
};
