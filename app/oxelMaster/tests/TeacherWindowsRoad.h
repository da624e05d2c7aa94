#pragma once
// The teacher's road through the windows of the program started in the test's process: the
// supervisor logs on, students come through the account client, a test is made with the
// navigator's "Создать", its questions are typed into the kinds' editors of the test editor, a
// profile is made in the editor of the test's profiles, and "Назначить..." assigns the test.
// Every dialog on the way is answered through the modal seam; a step that fails raises.

#include <QTest>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/oxelMaster/tests/StudentRole.h"
#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/storm/tests/StormTestClient.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"

class QWidget;
class TArcViewerForm;
class TMasterProgram;
class ToxTestTeacherForm;
class TNavigatorForm;
class TQuestion;
class ToxTestEditorForm;

// One question as the teacher types it. Items: the choice's options, the free answer's text
// patterns, the ordering's right order, the matching's left column, the classification's
// category titles.
struct TRoadQuestion {
    std::string Kind;  // the kind's registry name: "TestQuestion", "SimpleQuestion", ...
    std::string Text;
    int32_t Weight = 1;
    std::vector<std::string> Items;
    std::vector<int32_t> Right;                     // the choice's right options
    std::vector<std::string> Partners;              // the matching's right column, by pair
    std::vector<std::vector<std::string>> Members;  // the classification's items per category
};

// One line for a failure's message: kind, weight, text, then each list in brackets.
std::string RoadText(const TRoadQuestion& question);

// The question in the road's terms, read back from the model.
TRoadQuestion DescribeQuestion(const TQuestion& question);

struct TRoadProfile {
    std::string Title;
    int32_t TimeLimitMinutes = 0;  // 0: no limit
    bool ShuffleQuestions = false;
    bool EditableAnswers = false;
    bool BrowsableQuestions = false;
    // Shown at the end: the total, the points, the mark and the questions with their part
    // right.
    bool ResultsShown = true;
    // Each mark with its lower bound in percent, ascending.
    std::vector<std::pair<std::string, float>> Scale;
};

// A student made through the account client; the password is given, not generated.
struct TRoadStudent {
    std::string LastName;
    std::string FirstName;
    std::string Password;
    TSID SID = 0;
};

// The student's process for him, taking the scenario's test as a member of group, at home in
// folder; how his workstation reaches the server is the caller's to add.
TStudentStart RoadStudentStart(const std::string& folder, const TRoadStudent& student,
                               const std::string& group);

// The teacher's own folders inside dir while it lives: HOME and the XDG data, cache and
// runtime folders (the workspace's log, the module cache and the program's hand-over socket
// stay out of the user's).
class TTeacherFolders {
public:
    explicit TTeacherFolders(const TTempDir& dir);

private:
    std::vector<std::unique_ptr<TEnvOverride>> overrides_;
};

// The master program's configuration for a fresh data folder with its TCP receiver on port,
// keyed with the kernel tests' server key.
std::string TcpMasterConfiguration(const std::string& store, uint16_t port);

// How long the road waits for a window or a server's step.
inline constexpr int kRoadWaitMs = 30000;

class TTeacherWindowsRoad {
public:
    // Starts the program on the configuration file and logs the seeded supervisor on through
    // the logon dialog; the navigator comes up by itself.
    explicit TTeacherWindowsRoad(const std::string& configFile);
    ~TTeacherWindowsRoad();

    TNavigatorForm& Navigator() const;

    // A group of the fixed roster with the students in it; their SIDs are filled in.
    TSID MakeGroup(const std::string& name, std::vector<TRoadStudent>& students) const;
    // "Создать" in the navigator's current folder; the new test's ID.
    TID CreateTest(const std::string& name) const;
    // The navigator's "Открыть" on the test: its editor.
    ToxTestEditorForm& OpenTest(TID id) const;
    // Each question added with the editor's kind menu, typed into its kind's editor and
    // weighed with "Задать вес вопроса...".
    void TypeQuestions(ToxTestEditorForm& editor,
                       const std::vector<TRoadQuestion>& questions) const;
    // The test editor's "Редактировать профили", "Создать..." there, and the collection saved.
    void AddProfile(ToxTestEditorForm& editor, const TRoadProfile& profile) const;
    // "Назначить..." in the navigator with the subject's row ticked and the profile of that
    // title chosen in the selector; the new task's ID once its service runs. offered receives
    // the rows the dialog listed.
    TID Assign(TID testID, const std::string& subject, const std::string& profileTitle,
               std::vector<std::string>* offered = nullptr) const;

    // The same through the windows a new site has: the group made with "Пользователи и
    // группы" and its students typed into the user dialog, with their passwords.
    TSID MakeGroupInUserManager(const std::string& name, std::vector<TRoadStudent>& students) const;
    // "Загрузить из файла..." in the navigator's current folder; the loaded test's ID.
    TID ImportTest(const std::string& file) const;
    // "Управление работами", the task's row and "Просмотреть результаты": its live view.
    ToxTestTeacherForm& OpenLiveView(TID task) const;
    // The live view's "Отправить в архив..." confirmed; the archived work's ID once stored.
    TID Archive(ToxTestTeacherForm& liveView) const;
    // The archived work selected in the navigator's archive folder and its "Просмотреть
    // результаты": the results viewer.
    TArcViewerForm& ViewResults(TID work) const;

private:
    std::unique_ptr<TMasterProgram> program_;
};

// The road on the configuration file that configure(port) writes for a port found free (pick
// chooses it). Another program may take the port before the program binds it; the program then
// refuses to start, and the road starts again on the next port. port (when given) receives the
// port the program listens on.
std::unique_ptr<TTeacherWindowsRoad>
StartRoadOnFreePort(const std::function<std::string(uint16_t)>& configure, uint16_t* port = nullptr,
                    const std::function<uint16_t()>& pick = PickFreePort);

// The acceptance scenario's questions and profile as the teacher types them.
std::vector<TRoadQuestion> ScenarioRoadQuestions();
TRoadProfile ScenarioRoadProfile();

// The task's service opens its channel a moment after the assignment; until then the bus
// refuses the task's commands.
template <class F>
auto WhenTheTaskAnswers(F call)
{
    const int64_t end = MonotonicMs() + kRoadWaitMs;
    for (;;) {
        try {
            return call();
        } catch (const Exception&) {
            if (MonotonicMs() > end)
                throw;
        }
        QTest::qWait(50);
    }
}
