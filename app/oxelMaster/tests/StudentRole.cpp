/*
 * Plays a student in a second process of the test program and gives the test that starts it a
 * handle to watch it by. The parent side writes a configuration and private folders, starts its
 * own executable with the orders in environment variables, then reads progress from the output
 * file and replies with marker files. The child side enters at StudentRoleMain, logs on, opens the
 * named task, answers through the real views and finishes. The two sides share only the
 * environment, the folder and the "STUDENT " lines, so a changed text must be matched by whatever
 * waits for it.
 */
#include "app/oxelMaster/tests/StudentRole.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
// The drags come from the view tests' helpers, whose header expects GoogleTest before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/oxelMaster/tests/AcceptanceScenario.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelVisual/ArrangeQuestionForm.h"
#include "mod/oxelVisual/BindQuestionForm.h"
#include "mod/oxelVisual/NetTestSession.h"
#include "mod/oxelVisual/SequenceQuestionForm.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/SimpleQuestionForm.h"
#include "mod/oxelVisual/TestQuestionForm.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/oxelVisual/tests/VisualTestSupport.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "server/NetKeySetup.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/SystemUi.h"

namespace {

// The TStudentProcess constructor sets these for the child, and RunStudentSteps reads them back.
constexpr char kFolderVariable[] = "OX_ACCEPTANCE_FOLDER";
constexpr char kPasswordVariable[] = "OX_ACCEPTANCE_PASSWORD";
constexpr char kTaskVariable[] = "OX_ACCEPTANCE_TASK";
constexpr char kDropVariable[] = "OX_ACCEPTANCE_DROP_AFTER";
// Each of the student's waits; the answer thread retries a failed send after 10 s.

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, and a std::string must not be built from null;
    // unset and empty therefore read alike.
    return value ? value : "";
}

// ---- the teacher's side

std::vector<std::string> OutputLines(const std::string& output)
{
    // A last piece without a newline is returned too, so a line still being written can show up in
    // part: "a\nb" gives "a" and "b", "a\n" gives just "a".
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

}  // namespace

TStudentProcess::TStudentProcess(const TStudentStart& start) : folder_(start.Folder)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    for (const char* sub : {"home", "data/oxel", "config", "cache", "run"}) {
        std::filesystem::create_directories(folder_ + "/" + sub);
        // The XDG specification wants the runtime folder open to its owner alone; permissions()
        // replaces the whole mode here, which gives 0700.
        std::filesystem::permissions(folder_ + "/" + sub, std::filesystem::perms::owner_all);
    }
    // [Connection] comes last so that the key lines appended below fall into that section.
    std::string config = "[Logon]\nKernelAddress=" + start.ServerAddress +
                         "\nUserName=" + start.UserName + "\nGroupName=" + start.GroupName +
                         "\n[Connection]\n";
    for (const std::string& line : start.KeyLines)
        config += line + "\n";
    if (!start.Configuration.empty())
        config = SetIniValue(SetIniValue(start.Configuration, "Logon", "UserName", start.UserName),
                             "Logon", "GroupName", start.GroupName);
    // Parent and child are the same executable, so the name derived here fits the child as well: a
    // program file "tests" gives data/oxel/tests.ini, under the folder that XDG_DATA_HOME names
    // for it.
    WriteServerConfiguration(folder_ + "/data/oxel/" +
                                 ChangeFileExt(ExtractFileName(GetProgramFileName()), ".ini"),
                             config);
    TProcessStart process;
    process.Program = GetProgramFileName();
    process.Output = folder_ + "/output.txt";
    // HOME and the XDG variables keep the child out of the real account's settings, and the
    // offscreen platform lets its widgets work without a display server.
    process.Environment = {{kStudentRoleVariable, "1"},
                           {kFolderVariable, folder_},
                           {kPasswordVariable, start.Password},
                           {kTaskVariable, start.TaskName},
                           {kDropVariable, std::to_string(start.DropAfter)},
                           {"HOME", folder_ + "/home"},
                           {"XDG_DATA_HOME", folder_ + "/data"},
                           {"XDG_CONFIG_HOME", folder_ + "/config"},
                           {"XDG_CACHE_HOME", folder_ + "/cache"},
                           {"XDG_RUNTIME_DIR", folder_ + "/run"},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt}};
    process_ = std::make_unique<TServerProcess>(process);
}

std::string TStudentProcess::Output() const
{
    const std::string file = folder_ + "/output.txt";
    // Right after the start the file may not be there yet, which counts as no output and not as an
    // error.
    return std::filesystem::exists(file) ? ReadTextFile(file) : std::string();
}

std::optional<std::string> TStudentProcess::Line(const std::string& prefix) const
{
    // The first match wins: once "STUDENT TASK 5" is printed, the prefix "STUDENT TASK " gives
    // "5".
    for (const std::string& line : OutputLines(Output()))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return std::nullopt;
}

bool TStudentProcess::WaitForLine(const std::string& line, int timeoutMs)
{
    // The process is not asked whether it still runs: that would reap it before Wait.
    // A student that failed says so and goes on no further.
    (void)QTest::qWaitFor([&] { return Line(line) || Line("STUDENT FAILED"); }, timeoutMs);
    // Asked again because the wait also ends on a failure line and on time-out, and neither is a
    // success.
    return Line(line).has_value();
}

void TStudentProcess::Tell(const std::string& name) const
{
    // The drop wait in AnswerAll tests just that the file "dropped" exists, so the text written
    // does not matter.
    std::ofstream(folder_ + "/" + name) << "go\n";
}

int TStudentProcess::Wait(int timeoutMs)
{
    // The teacher's events go on meanwhile.
    std::optional<int> status;
    (void)QTest::qWaitFor(
        [&] {
            // The zero limit leaves the waiting to qWaitFor, which runs this process's events
            // between the tries; a long wait here would hold them up.
            status = process_->Wait(std::chrono::milliseconds(0));
            return status.has_value();
        },
        timeoutMs);
    if (!status)
        return -1;
    // An exit with 1 returns 1, an end by signal 9 returns 1009; exit codes stop at 255, so the
    // two ranges cannot meet.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 1000 + WTERMSIG(*status);
}

TStudentRun RunStudent(const TStudentStart& start, int timeoutMs)
{
    TStudentProcess student(start);
    TStudentRun run;
    run.ExitCode = student.Wait(timeoutMs);
    // Read even after a time-out, so that a test can print how far the student came; the process
    // itself goes with the local object on return.
    run.Output = student.Output();
    return run;
}

// ---- the student's side

namespace {

void Say(const std::string& line)
{
    std::printf("STUDENT %s\n", line.c_str());
    // Standard output is a file here and so fully buffered: without the flush the parent would see
    // the lines late, and its WaitForLine would time out.
    std::fflush(stdout);
}

void Require(bool condition, const std::string& what)
{
    // The exception ends in the catch of RunStudentSteps, or in that of StudentRoleMain outside
    // its try block, and becomes a "STUDENT FAILED" line and exit code 1.
    if (!condition)
        throw Exception(what);
}

void WaitFor(const std::function<bool()>& done, const std::string& what)
{
    Require(QTest::qWaitFor(done, kStepLimitMs), "timed out: " + what);
}

std::string TextOf(const TPaper& paper)
{
    return std::string(TrimBlanks(paper.GetText()));
}

// The index in package of the item with text; raises when there is none.
int ItemWithText(const TContentPackage& package, const std::string& text)
{
    // Searching by text makes the answer independent of the order in which the package holds its
    // items; of two equal texts the first is taken.
    for (int i = 0; i < package.GetCount(); ++i)
        if (TextOf(package.GetItems(i).Content()) == text)
            return i;
    std::string texts;
    for (int i = 0; i < package.GetCount(); ++i)
        texts += " \"" + TextOf(package.GetItems(i).Content()) + "\"";
    throw Exception("no item \"" + text + "\" among" + texts);
}

const TScenarioQuestion& ScenarioQuestionOf(const TQuestion& question)
{
    // A question that is no TPaperQuestion makes the reference cast throw std::bad_cast. The text
    // identifies the question because a profile may shuffle them, so scenario texts must differ
    // from one another.
    const auto& paper = dynamic_cast<const TPaperQuestion&>(question);
    for (const TScenarioQuestion& q : ScenarioQuestions())
        if (TextOf(paper.GetQuestion()) == q.Text)
            return q;
    throw Exception("an unknown question \"" + TextOf(paper.GetQuestion()) + "\"");
}

template <class TView>
TView& ViewOf(ToxTestStudentForm& form)
{
    auto* view = dynamic_cast<TView*>(form.Viewer());
    Require(view != nullptr, "the shown question has no view of its kind");
    return *view;
}

// Gives the scenario's answer to the shown question through its view, as the student's mouse
// and keyboard would.
void AnswerShownQuestion(ToxTestStudentForm& form)
{
    // The question's view laid out on the shown window, as the student sees it.
    Require(QTest::qWaitForWindowExposed(&form), "the test window is not shown");
    // Clicks and drags below use positions, so pending layout events are handled first.
    QApplication::processEvents();
    TQuestion& shown = *form.CurrentQuestion();
    const TScenarioQuestion& q = ScenarioQuestionOf(shown);
    Say(Format("ANSWERING %d %s", form.CurrentIndex(), q.Text.c_str()));
    // What the view must have stored, for a clear failure when a click or a drop missed.
    TIntegerArray expected;
    TIntegerArray stored;
    // Each case puts expected into the shown question's own indices, as the view stores them.
    // FreeAnswer checks its text itself and leaves both arrays empty, so the comparison after the
    // switch holds for it.
    switch (q.Kind) {
    case TScenarioKind::SingleChoice: {
        auto& view = ViewOf<TTestQuestionForm>(form);
        const auto& choice = dynamic_cast<const TTestQuestion&>(shown);
        // Given counts in the scenario's order and the text leads to the shown one: with Given {2}
        // the third scenario item is sought, and if it is shown first, expected becomes {0}.
        const std::string& wanted = q.Items.at(static_cast<size_t>(q.Given.at(0)));
        for (int i = 0; i < choice.GetAnswerCount(); ++i) {
            if (TextOf(choice.GetAnswers(i).GetPaper()) == wanted) {
                QTest::mouseClick(view.OptionText(i).viewport(), Qt::LeftButton, {}, QPoint(5, 5));
                expected = {i};
            }
        }
        stored = choice.GetTestState().GetAnswerList();
        break;
    }
    case TScenarioKind::FreeAnswer: {
        auto& view = ViewOf<TSimpleQuestionForm>(form);
        auto* edit = view.findChild<QLineEdit*>("edtAnswer");
        Require(edit != nullptr, "no answer field");
        // A click into the field, then key events carrying the letters, as a Russian keyboard
        // sends them.
        // The focus may come late on a window that is being activated; coming after the first
        // letter, it would select what was typed.
        QTest::mouseClick(edit, Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000);
        for (const QChar c : QString::fromStdString(q.GivenText)) {
            // The letter travels as the event's text, which is what a line edit inserts, so no key
            // code is needed for it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &release);
            QApplication::processEvents();
        }
        // Read from the question and not from the field, which proves that the view passed the
        // typing on.
        const std::string typed =
            dynamic_cast<const TSimpleQuestion&>(shown).GetSimpleState().GetAnswer();
        Require(typed == q.GivenText, "typed \"" + typed + "\"");
        break;
    }
    case TScenarioKind::Sequence: {
        auto& view = ViewOf<TSequenceQuestionForm>(form);
        const auto& sequence = dynamic_cast<const TSequenceQuestion&>(shown);
        for (size_t slot = 0; slot < q.Given.size(); ++slot) {
            const int card = ItemWithText(sequence.GetSequence(),
                                          q.Items.at(static_cast<size_t>(q.Given[slot])));
            // Layout() is asked again for each drag, so the target is taken where it lies after
            // the earlier drops.
            DragCard(view, card, Inside(view.Layout().Targets.at(slot)));
            expected.push_back(card);
        }
        stored = sequence.GetSequenceState().GetAnswer();
        // Just the slots filled above are compared; the stored answer may go on beyond them.
        stored.resize(expected.size());
        break;
    }
    case TScenarioKind::Matching: {
        auto& view = ViewOf<TBindQuestionForm>(form);
        const auto& bind = dynamic_cast<const TBindQuestion&>(shown);
        // The index is the shown left row and -1 marks a row without a card. If the first base is
        // shown in row 2 and its partner is card 1, expected[2] becomes 1.
        expected.assign(static_cast<size_t>(bind.GetLeft().GetCount()), -1);
        for (size_t base = 0; base < q.Given.size(); ++base) {
            const int row = ItemWithText(bind.GetLeft(), q.Bases.at(base));
            const int card =
                ItemWithText(bind.GetRight(), q.Items.at(static_cast<size_t>(q.Given[base])));
            DragCard(view, card, Inside(view.Layout().Targets.at(static_cast<size_t>(row))));
            expected.at(static_cast<size_t>(row)) = card;
        }
        stored = bind.GetBindState().GetAnswer();
        break;
    }
    case TScenarioKind::Classification: {
        auto& view = ViewOf<TArrangeQuestionForm>(form);
        const auto& arrange = dynamic_cast<const TArrangeQuestion&>(shown);
        // The other way round from matching: the index is the card and the value its category.
        // Card 3 dropped into box 1 gives expected[3] = 1, and a card left alone stays -1.
        expected.assign(static_cast<size_t>(arrange.GetRight().GetCount()), -1);
        for (size_t item = 0; item < q.Given.size(); ++item) {
            const std::string& title = q.Bases.at(static_cast<size_t>(q.Given[item]));
            int box = -1;
            for (int c = 0; c < arrange.GetCategoryCount(); ++c)
                if (TextOf(arrange.GetCategories(c).Title().Content()) == title)
                    box = c;
            Require(box >= 0, "no category \"" + title + "\"");
            const int card = ItemWithText(arrange.GetRight(), q.Items.at(item));
            DragCard(view, card,
                     view.Layout().Targets.at(static_cast<size_t>(box)).topLeft() + QPoint(10, 10));
            expected.at(static_cast<size_t>(card)) = box;
        }
        stored = arrange.GetArrangeState().GetAnswer();
        break;
    }
    }
    Require(stored == expected, "the view stored another answer to \"" + q.Text + "\"");
    Require(form.QuestionDirty(), "the view took no answer to \"" + q.Text + "\"");
    // AnswerAll does no moving on, so this click has to send the answer and bring up the next
    // question as well. Do not use shown after it.
    form.findChild<QPushButton*>("btnAnswer")->click();
}

int Unsent(ToxTestStudentForm& form)
{
    return form.Connector().GetUnsentAnswerCount();
}

ToxTestStudentForm& OpenTask(TMainForm& main, const std::string& taskName)
{
    ToxTaskClient tasks(Workspace().Transmitter());
    // True asks for the user's tasks as respondent; the teacher's side passes false.
    const std::unique_ptr<TTaskDescriptorList> list = tasks.ListTasks(true);
    ToxOpenTaskCommandContext context;
    std::string names;
    for (int i = 0; i < list->GetTaskCount(); ++i) {
        names += " \"" + list->GetTasks(i).TestName + "\"";
        // There is no break, so of several tasks with this name the last one listed is opened.
        if (list->GetTasks(i).TestName == taskName)
            context.TaskID = list->GetTasks(i).TaskID;
    }
    Require(context.TaskID != 0, "no task \"" + taskName + "\" among the student's tasks:" + names);
    Say(Format("TASK %lld", static_cast<long long>(context.TaskID)));
    context.TestName = taskName;
    ToxOpenTaskCommand::Execute(ToxOpenTaskCommand::FindClass("oxOpenTaskAsStudentCommand"),
                                context);
    // The command reports back through the context, which says that a window opened but not which,
    // hence the search below.
    Require(context.WindowShown, "the test window did not open");
    for (int i = 0; i < main.GetOpenWindowCount(); ++i)
        if (auto* form = dynamic_cast<ToxTestStudentForm*>(main.GetOpenWindows(i)))
            return *form;
    throw Exception("no test window");
}

// Answers every question; after dropAfter of them (0: never) plays the dropped connection.
void AnswerAll(ToxTestStudentForm& form, int dropAfter, const std::string& folder)
{
    const int count = form.QuestionCount();
    Require(count == static_cast<int>(ScenarioQuestions().size()), "the test has other questions");
    auto* error = form.findChild<QLabel*>("lblError");
    for (int answered = 0; answered < count; ++answered) {
        // With dropAfter 2, questions 0 and 1 are confirmed, the drop comes before question 2, the
        // error is awaited after it, and the queue is reported after question 3. The whole
        // sequence therefore needs at least two questions beyond dropAfter.
        if (dropAfter > 0 && answered == dropAfter) {
            // Without this wait the drop could catch an earlier answer on its way, and the queue
            // reported later would vary.
            WaitFor([&] { return Unsent(form) == 0; }, "the answers before the drop");
            Say("WAITING FOR DROP");
            WaitFor([&] { return std::filesystem::exists(folder + "/dropped"); }, "the drop");
        }
        AnswerShownQuestion(form);
        if (dropAfter > 0 && answered == dropAfter) {
            WaitFor([&] { return error->isVisible(); }, "the error after the drop");
            // Red, as dark or light as the palette needs.
            const QColor shown = error->palette().color(QPalette::WindowText);
            // Hue 0 at full saturation is red of any lightness: #ff0000 and #800000 both pass,
            // while a grey has hue -1.
            const bool red = shown.hslHue() == 0 && shown.hslSaturation() == 255;
            const std::string colour = red ? "red" : shown.name().toStdString();
            Say("ERROR SHOWN " + colour + " " + error->text().toStdString());
        }
        if (dropAfter > 0 && answered == dropAfter + 1) {
            // Reported before the wait, because the count falls as soon as answers get through
            // again.
            Say(Format("QUEUED %d", Unsent(form)));
            WaitFor([&] { return Unsent(form) == 0; }, "the queued answers");
            Say(Format("RESENT error %s", error->isVisible() ? "shown" : "hidden"));
        }
    }
    WaitFor([&] { return Unsent(form) == 0; }, "the last answers");
    Say("ANSWERED ALL");
}

void Finish(ToxTestStudentForm& form)
{
    // Taken before the click, while the form is sure to be there; the result window is looked up
    // by it.
    const TID task = dynamic_cast<ToxNetTestSessionConnector&>(form.Connector()).TaskID();
    // Queued before the click, since the question is asked while the click is still being handled.
    TMessageBox::SetNextAnswer(mbYes);
    form.findChild<QPushButton*>("btnFinish")->click();
    ToxSessionResultForm* result = nullptr;
    WaitFor(
        [&] {
            result = ToxSessionResultForm::GetForTaskServiceID(task);
            return result != nullptr;
        },
        "the result window");
    const auto field = [&](const char* name) {
        auto* edit = result->findChild<QLineEdit*>(name);
        Require(edit != nullptr, std::string("no field ") + name);
        return edit->text().toStdString();
    };
    Say("RESULT total=" + field("edtPartRight") + " mark=" + field("edtMark") +
        " points=" + field("edtWeightRight"));
}

void SayMessages()
{
    // Printed after success and failure alike, so an unexpected message box shows in the teacher's
    // test.
    for (const TMessageRecord& m : TMessageBox::Shown())
        Say("MESSAGE " + m.Text);
}

int RunStudentSteps()
{
    TMainForm main;
    Require(main.Initialized(), "no main window");
    ToxMainForm shell({});
    int code = 0;
    try {
        const std::string password = Variable(kPasswordVariable);
        // Queued before the window is shown, because the modal logon dialog runs its own event
        // loop. The script sets just the password, as user and group come from [Logon], and holds
        // it by reference, so it must run within this block.
        TModalDialog::QueueScript([&](QDialog& d) {
            d.findChild<QLineEdit*>("edtPassword")->setText(QString::fromStdString(password));
            d.findChild<QPushButton*>("btnOk")->click();
        });
        main.show();
        // A refused logon shows a message, so waiting for either ends a failure at once and not at
        // the step limit.
        WaitFor([&] { return shell.LoggedOn() || !TMessageBox::Shown().empty(); }, "the logon");
        if (!shell.LoggedOn())
            throw Exception("the logon failed: " + TMessageBox::Shown().front().Text);
        Say("LOGGED ON " + shell.Session()->UserName);
        if (!Variable(kTaskVariable).empty()) {
            ToxTestStudentForm& form = OpenTask(main, Variable(kTaskVariable));
            Say(Format("WINDOW %d questions", form.QuestionCount()));
            AnswerAll(form, std::atoi(Variable(kDropVariable).c_str()), Variable(kFolderVariable));
            Finish(form);
        }
    } catch (const std::exception& e) {
        Say(std::string("FAILED ") + e.what());
        code = 1;
    }
    SayMessages();
    // Gone without asking, before the shell logs off.
    main.FreeAllWindows();
    return code;
}

}  // namespace

int StudentRoleMain(int argc, char** argv)
{
    TApplication app(argc, argv);
    PrepareApplicationUi();
    // Must be on before the first window opens, since the steps answer dialogs by queued scripts
    // and answers.
    DialogSeams::SetTestMode(true);
    try {
        // The catch below is for what RunStudentSteps throws outside its own try block, such as a
        // missing main window.
        return RunStudentSteps();
    } catch (const std::exception& e) {
        Say(std::string("FAILED ") + e.what());
        SayMessages();
        return 1;
    }
}
