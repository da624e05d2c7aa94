#pragma once
// The network session's tests: a server with a task of the choice test running in the test
// program, the students' answers to it, and a fixture that starts the server over the
// in-process bus or TCP and records a connector's events.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelVisual/NetTestSession.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "server/tests/StudentRunSupport.h"
#include "tech/core/Threads.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

namespace netsession {

using namespace studentrun;

inline constexpr char kTitle[] = "Контрольная";

inline std::unique_ptr<ToxTestProfile> Profile(bool results, bool questionResults)
{
    auto profile = std::make_unique<ToxTestProfile>();
    profile->InitializeWithDefaults();
    profile->GetConfiguration().SetTimeLimitMinutes(30);
    profile->GetConfiguration().ShuffleQuestions = false;
    profile->GetConfiguration().InstantQuestionResults = true;
    profile->GetConfiguration().InstantOverallPercent = true;
    profile->GetResultPolicy().ResultsAvailable = results;
    profile->GetResultPolicy().TotalPartRightAvailable = results;
    profile->GetResultPolicy().QuestionResultsAvailable = questionResults;
    profile->GetResultPolicy().QuestionPartRightAvailable = questionResults;
    return profile;
}

inline std::unique_ptr<TTestQuestionState> Choice(int32_t option)
{
    auto state = std::make_unique<TTestQuestionState>();
    state->AddAnswer(option);
    return state;
}

// The session's option that holds the right text ("Ответ 1"), or another one; the session
// shuffles the options.
inline int32_t Option(const TQuestion& question, bool right)
{
    const auto& q = dynamic_cast<const TTestQuestion&>(question);
    for (int i = 0; i < q.GetAnswerCount(); ++i)
        if ((q.GetAnswers(i).GetPaper().GetText().find("Ответ 1") != std::string::npos) == right)
            return i;
    ADD_FAILURE() << "no such option";
    return 0;
}

struct TAnswerSet {
    int32_t Index;
    float QuestionPartRight;
    float TotalPartRight;
    bool OnMainThread;
};

class NetSessionFixture : public TUiTest {
protected:
    void StartServer(TKernelTransport transport)
    {
        server = std::make_unique<TStudentServer>(dir.File("run"), transport, 2);
        server->Start();
        task = Place(true, true, kTitle);
    }
    // A task of the choice test for the students, who may look it up as the task manager lets
    // them.
    TID Place(bool results, bool questionResults, const std::string& title)
    {
        const TID id = server->PlaceTask(*WeightedChoiceTest(),
                                         Profile(results, questionResults).get(), title);
        server->Exec(Format("INSERT INTO SERVICE_ACL VALUES (%lld, %lld, 'L', 'T')",
                            static_cast<long long>(id), static_cast<long long>(kStudentGroupSID)));
        return id;
    }
    void TearDown() override
    {
        if (main)
            main->FreeAllWindows();
        main.reset();
        workspace.reset();
        server.reset();
        TUiTest::TearDown();
    }

    // A connector of the first student, registered with the task, recording its events.
    std::unique_ptr<ToxNetTestSessionConnector> Connect(int retryMs)
    {
        std::unique_ptr<TTransmitter> t = server->ConnectStudent(0);
        ToxTestClient(*t, task).RegisterRespondent();
        TNetSessionOptions options;
        options.RespondentName = "Студент1";
        options.RetryIntervalMs = retryMs;
        auto connector =
            std::make_unique<ToxNetTestSessionConnector>(std::move(t), task, std::move(options));
        Record(*connector);
        return connector;
    }
    void Record(ToxTestSessionConnector& connector)
    {
        connector.OnAnswerSet = [this](ToxTestSessionConnector&, int32_t index, float part,
                                       float total, TDateTime) {
            answers.push_back({index, part, total, IsMainThread()});
        };
        connector.OnError = [this](ToxTestSessionConnector&, const std::string& message) {
            errors.push_back(message);
        };
    }

    TTempDir dir;
    TEnvOverride dataHome{"XDG_DATA_HOME", dir.File("data").c_str()};
    TEnvOverride cacheHome{"XDG_CACHE_HOME", dir.File("cache").c_str()};
    std::unique_ptr<TStudentServer> server;
    TID task = 0;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxWorkspace> workspace;
    std::vector<TAnswerSet> answers;
    std::vector<std::string> errors;
};

}  // namespace netsession
