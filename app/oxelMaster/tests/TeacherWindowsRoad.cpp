/*
 * Plays the teacher in the acceptance tests, mostly through the real windows: menus, editors and
 * dialogs are found by object name or caption and given keys, clicks and texts. A
 * TTeacherWindowsRoad starts the program and logs the supervisor on; its steps then feed one
 * another, CreateTest giving the ID for OpenTest and Assign, and Assign the task for OpenLiveView.
 * Modal dialogs are handled by scripts queued before the command that opens them, since that
 * command returns after the dialog has closed. The free functions turn the scenario into what the
 * road types and describe questions for comparison.
 */
#include "app/oxelMaster/tests/TeacherWindowsRoad.h"

#include "app/oxelMaster/tests/AcceptanceScenario.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <filesystem>

#include "kernel/tests/KernelFixture.h"
#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/ListQuestionEditors.h"
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/SimpleQuestionEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/TestQuestionEditor.h"
#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelToolsVisual/TaskForms.h"
#include "mod/oxelToolsVisual/UserManagerActions.h"
#include "mod/oxelToolsVisual/UserManagerForm.h"
#include "mod/oxelVisual/MarkScaleEditorForm.h"
#include "mod/oxelVisual/TestProfileEditorForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "mod/quarShell/MainForm.h"
#include "server/SeedContent.h"
#include "serverUi/MasterProgram.h"
#include "serverUi/tests/StartUpTestSupport.h"
#include "tech/core/Exceptions.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/ui/DialogSeams.h"

TStudentStart RoadStudentStart(const std::string& folder, const TRoadStudent& student,
                               const std::string& group)
{
    // The server's address and key lines are left for the caller to fill in, as is a whole
    // configuration in their place; DropAfter stays 0, so no drop is played.
    TStudentStart start;
    start.Folder = folder;
    start.UserName = student.LastName;
    start.GroupName = group;
    start.Password = student.Password;
    start.TaskName = kScenarioTestName;
    return start;
}

namespace {

void RequireOnRoad(bool condition, const std::string& what)
{
    if (!condition)
        throw Exception("teacher's road: " + what);
}

template <class W>
W& Child(const QObject& parent, const char* name)
{
    // findChild searches the whole subtree and gives the first match, so a name has to be unique
    // below parent for the right widget to be found.
    W* w = parent.findChild<W*>(QString::fromUtf8(name));
    RequireOnRoad(w != nullptr, std::string("no widget ") + name);
    return *w;
}

std::vector<std::string> Texts(const TContentPackage& package)
{
    std::vector<std::string> texts;
    for (int i = 0; i < package.GetCount(); ++i)
        texts.push_back(package.GetItems(i).Content().GetPlainText());
    return texts;
}

// Key presses carrying the text, as the keyboard sends them.
void Type(QWidget& widget, const std::string& text)
{
    // One event carries the whole text and its key code is 0, so the receiving widget has to take
    // the input from the event's text.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromStdString(text));
    QApplication::sendEvent(&widget, &press);
}

// Ctrl+A first: what the frame held, a new question's default text among it, is replaced.
void TypePaper(TPaperEditorFrame* frame, const std::string& text)
{
    RequireOnRoad(frame != nullptr, "no frame to type \"" + text + "\" into");
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(frame->Viewer(), &selectAll);
    Type(*frame->Viewer(), text);
}

// Runs an editor's command as its tool bar does; a disabled one is a failure of the road.
void Run(const QObject& owner, const char* action)
{
    QAction& a = Child<QAction>(owner, action);
    RequireOnRoad(a.isEnabled(),
                  std::string(action) + " is disabled in " + owner.metaObject()->className());
    a.trigger();
    QApplication::processEvents();
    // The row lists are laid out at once, so that the next step finds a row this command has just
    // added in its place.
    for (TEditorRowList* rows : owner.findChildren<TEditorRowList*>())
        rows->LayOut();
}

// Focus moves only within the active window.
void Focus(QWidget& widget)
{
    QApplication::setActiveWindow(widget.window());
    widget.setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    // setFocus gives no sign when it fails, and the commands that follow would then work on
    // whatever had the focus before.
    RequireOnRoad(QApplication::focusWidget() == &widget,
                  std::string("no focus in ") + widget.metaObject()->className());
}

void QueueInput(const std::string& value)
{
    // The script runs after this function has returned, hence the copy of value. Call QueueInput
    // before the command that opens the dialog; afterwards it is too late.
    TModalDialog::QueueScript([value](QDialog& d) {
        Child<QLineEdit>(d, "edtValue").setText(QString::fromStdString(value));
        Child<QPushButton>(d, "btnOk").click();
    });
}

template <class W>
std::vector<W*> OpenWindows()
{
    // The windows come in the main window's own order. Callers take back() as the newest, which
    // relies on new windows being added at the end.
    std::vector<W*> out;
    for (int i = 0; i < MainForm()->GetOpenWindowCount(); ++i)
        if (auto* w = qobject_cast<W*>(MainForm()->GetOpenWindows(i)))
            out.push_back(w);
    return out;
}

// A tool of the main window's "Инструменты", as the teacher picks it.
void RunTool(const std::string& caption)
{
    // The tools' items belong to the menu they are shown in, not to a window.
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QAction* a : top->actions())
            if (a->text().remove(QLatin1Char('&')).toStdString() == caption && a->isEnabled()) {
                // The loops are left right after the trigger, because the tool may change the very
                // windows and actions they walk through.
                a->trigger();
                QApplication::processEvents();
                return;
            }
    RequireOnRoad(false, "no tool \"" + caption + "\"");
}

// The newest open window of the class, once one is there.
template <class W>
W& WaitForWindow(const char* what)
{
    // A window of the class that is already open satisfies the wait at once. Where one may be open
    // beforehand, compare the counts before and after, as OpenTest and AddProfile do.
    RequireOnRoad(QTest::qWaitFor([] { return !OpenWindows<W>().empty(); }, kRoadWaitMs),
                  std::string("no ") + what);
    return *OpenWindows<W>().back();
}

// Runs the navigator's command of that title on its selection.
void RunNavigatorCommand(TNavigatorForm& navigator, const char* title)
{
    // The menu is built for the current selection, so the caller selects first. A command that is
    // present but disabled fails in the same way as a missing one.
    QAction* command = nullptr;
    for (QAction* a : navigator.BuildItemPopupMenu().actions())
        if (a->text().remove(u'&') == QString::fromUtf8(title))  // as read, without its letter
            command = a;
    RequireOnRoad(command != nullptr && command->isEnabled(),
                  std::string("no \"") + title + "\" in the navigator");
    command->trigger();
    QApplication::processEvents();
}

void TypeChoice(TTestQuestionEditorForm& editor, const TRoadQuestion& q)
{
    for (const std::string& option : q.Items) {
        Run(editor, "actAddAnswer");
        // Relies on the added answer becoming the current one; the option would otherwise be typed
        // over another row.
        TypePaper(editor.Answers().Row(editor.CurrentAnswer()).Frames()[0], option);
    }
    // Ticked after the options are in, so the indices count the rows as typed: Right {1} ticks the
    // second. A click toggles, so an index listed twice would end up unticked.
    for (int32_t right : q.Right)
        QTest::mouseClick(&Child<QCheckBox>(editor.Answers().Row(right), "cbRight"),
                          Qt::LeftButton);
}

void TypeFreeAnswer(TSimpleQuestionEditorForm& editor, const TRoadQuestion& q)
{
    // A new question comes with one empty pattern.
    for (size_t i = 0; i < q.Items.size(); ++i) {
        const int row = static_cast<int>(i);
        // Because of that first pattern three items need two added rows: row 0 is reused, rows 1
        // and 2 are made here.
        if (row >= editor.Answers().RowCount())
            Run(editor, "actAddAnswer");
        auto& edit = Child<QLineEdit>(editor.Answers().Row(row), "edtPattern");
        // Typing then replaces what the field holds instead of adding to it.
        edit.selectAll();
        Type(edit, q.Items[i]);
    }
}

void TypeOrdering(TSequenceQuestionEditorForm& editor, const TRoadQuestion& q)
{
    for (size_t i = 0; i < q.Items.size(); ++i) {
        Run(editor, "actAddItem");
        // Row i has to be the one just added, which holds for a question that had no items before.
        // Items come in their right order, so the typed order is the answer.
        TypePaper(editor.Rows(true).Row(static_cast<int>(i)).Frames()[0], q.Items[i]);
    }
}

void TypeMatching(TBindQuestionEditorForm& editor, const TRoadQuestion& q)
{
    RequireOnRoad(q.Items.size() == q.Partners.size(), "a matching question's pairs");
    for (size_t i = 0; i < q.Items.size(); ++i) {
        Run(editor, "actAddPair");
        const int row = static_cast<int>(i);
        // True picks the side that DescribeQuestion reads back as Items, false the one it reads
        // back as Partners; swapped, the pairs would still be typed but compare as different.
        TypePaper(editor.Frame({row, true}), q.Items[i]);
        TypePaper(editor.Frame({row, false}), q.Partners[i]);
    }
}

void TypeClassification(TArrangeQuestionEditorForm& editor, const TRoadQuestion& q)
{
    // Members[c] holds the items of the category titled Items[c], so a category without items
    // still needs an empty list there.
    RequireOnRoad(q.Items.size() == q.Members.size(), "a classification's categories");
    for (size_t c = 0; c < q.Items.size(); ++c) {
        const int category = static_cast<int>(c);
        Run(editor, "actAddCategory");
        // Item -1 addresses the category's title; the items themselves count from 0.
        TPaperEditorFrame* title = editor.Frame({category, -1});
        TypePaper(title, q.Items[c]);
        Focus(*title->Viewer());  // items go into the category worked on
        for (size_t i = 0; i < q.Members[c].size(); ++i) {
            Run(editor, "actAddItem");
            TypePaper(editor.Frame({category, static_cast<int>(i)}), q.Members[c][i]);
        }
    }
}

}  // namespace

std::string RoadText(const TRoadQuestion& question)
{
    // Texts stand in quotes with nothing between them. For Items a and b, Right {1} and no
    // Partners, the part after the question's text reads ["a""b"] [1 ] [].
    const auto list = [](const std::vector<std::string>& items) {
        std::string out = " [";
        for (const std::string& item : items)
            out += "\"" + item + "\"";
        return out + "]";
    };
    std::string text = question.Kind + " " + std::to_string(question.Weight) + " \"" +
                       question.Text + "\"" + list(question.Items) + " [";
    for (int32_t right : question.Right)
        text += std::to_string(right) + " ";
    text += "]" + list(question.Partners);
    for (const std::vector<std::string>& members : question.Members)
        text += list(members);
    return text;
}

TRoadQuestion DescribeQuestion(const TQuestion& question)
{
    TRoadQuestion out;
    // Has to give the same names as ScenarioRoadQuestions, or a typed question would not compare
    // equal to its plan; TypeQuestions uses those names for the menu's actions too.
    out.Kind = NiceClassName(question.ClassType());
    out.Weight = question.GetPoints();
    if (const auto* paper = dynamic_cast<const TPaperQuestion*>(&question))
        out.Text = paper->GetQuestion().GetPlainText();
    // A branch fills just the fields its kind has. A class that no branch knows keeps its kind,
    // weight and text and raises no error.
    if (const auto* choice = dynamic_cast<const TTestQuestion*>(&question)) {
        for (int i = 0; i < choice->GetAnswerCount(); ++i)
            out.Items.push_back(choice->GetAnswers(i).GetPaper().GetPlainText());
        out.Right.assign(choice->GetTestState().GetAnswerList().begin(),
                         choice->GetTestState().GetAnswerList().end());
    } else if (const auto* free = dynamic_cast<const TSimpleQuestion*>(&question)) {
        const TCompositeTextPattern& patterns = free->GetRightAnswer();
        for (int i = 0; i < patterns.GetPatternCount(); ++i)
            out.Items.push_back(patterns.GetPatterns(i).GetText());
    } else if (const auto* ordering = dynamic_cast<const TSequenceQuestion*>(&question)) {
        out.Items = Texts(ordering->GetSequence());
    } else if (const auto* matching = dynamic_cast<const TBindQuestion*>(&question)) {
        out.Items = Texts(matching->GetLeft());
        out.Partners = Texts(matching->GetRight());
    } else if (const auto* classes = dynamic_cast<const TArrangeQuestion*>(&question)) {
        for (int c = 0; c < classes->GetCategoryCount(); ++c) {
            out.Items.push_back(classes->GetCategories(c).Title().Content().GetPlainText());
            out.Members.push_back(Texts(classes->GetCategories(c).Data()));
        }
    }
    return out;
}

std::vector<TRoadQuestion> ScenarioRoadQuestions()
{
    std::vector<TRoadQuestion> out;
    for (const TScenarioQuestion& s : ScenarioQuestions()) {
        TRoadQuestion q;
        q.Text = s.Text;
        q.Weight = s.Weight;
        // at() raises on an index outside Items, so a mistake in the scenario stops here and not
        // in the middle of typing.
        const auto item = [&s](int index) { return s.Items.at(static_cast<size_t>(index)); };
        // The road types no distractors: an ordering or a matching uses every item.
        RequireOnRoad(
            s.Kind == TScenarioKind::SingleChoice || s.Kind == TScenarioKind::FreeAnswer ||
                s.Kind == TScenarioKind::Classification || s.Right.size() == s.Items.size(),
            "distractors in \"" + s.Text + "\"");
        // Right means something different by kind: indices of right options, items in slot order,
        // the partner of each base, or the category of each item. The road needs texts in their
        // places, so each case resolves the indices its own way.
        switch (s.Kind) {
        case TScenarioKind::SingleChoice:
            q.Kind = "TestQuestion";
            q.Items = s.Items;
            q.Right.assign(s.Right.begin(), s.Right.end());
            break;
        case TScenarioKind::FreeAnswer:
            q.Kind = "SimpleQuestion";
            q.Items = {s.RightText};
            break;
        case TScenarioKind::Sequence:
            q.Kind = "SequenceQuestion";
            // The items come out already ordered: items b, a with Right {1, 0} are typed as a, b.
            for (int slot : s.Right)
                q.Items.push_back(item(slot));
            break;
        case TScenarioKind::Matching:
            q.Kind = "BindQuestion";
            q.Items = s.Bases;
            // The n-th entry is the partner of the n-th base, so Right {2, 0, 1} pairs the first
            // base with the third item.
            for (int partner : s.Right)
                q.Partners.push_back(item(partner));
            break;
        case TScenarioKind::Classification:
            q.Kind = "ArrangeQuestion";
            q.Items = s.Bases;
            // Sized beforehand, so that a category no item belongs to keeps an empty list and the
            // lengths match in TypeClassification.
            q.Members.resize(s.Bases.size());
            // Here the position is the item and the value its category: Right {1, 0, 1} puts items
            // 0 and 2 into Members[1] and item 1 into Members[0].
            for (size_t i = 0; i < s.Items.size(); ++i)
                q.Members.at(static_cast<size_t>(s.Right.at(i))).push_back(s.Items[i]);
            break;
        }
        out.push_back(std::move(q));
    }
    return out;
}

TRoadProfile ScenarioRoadProfile()
{
    const TScenarioProfile& s = ScenarioProfile();
    TRoadProfile out;
    out.Title = s.Title;
    out.TimeLimitMinutes = s.TimeLimitMinutes;
    out.ShuffleQuestions = s.ShuffleQuestions;
    out.EditableAnswers = s.EditableAnswers;
    out.BrowsableQuestions = s.BrowsableQuestions;
    out.ResultsShown = s.ResultsShown;
    // The scenario holds a bound as a fraction and the dialog's grid takes it times a hundred: 0.5
    // is kept as 50 and typed as "50.00".
    for (const TScenarioMark& m : s.MarkScale)
        out.Scale.emplace_back(m.Mark, m.Bound * 100);
    return out;
}

std::string TcpMasterConfiguration(const std::string& store, uint16_t port)
{
    std::string text = MasterConfiguration(store, {}, port);
    // Appended lines belong to whatever section the text ends with, so MasterConfiguration has to
    // end with the one meant for the key. The student is given the public lines of the same key.
    for (const std::string& line : KernelTestServerKey().PrivateLines())
        text += line + "\n";
    return text;
}

TTeacherFolders::TTeacherFolders(const TTempDir& dir)
{
    for (const auto& [variable, name] : {std::pair{"HOME", "home"},
                                         {"XDG_DATA_HOME", "data"},
                                         {"XDG_CACHE_HOME", "cache"},
                                         {"XDG_RUNTIME_DIR", "run"}}) {
        const std::string folder = dir.File(name);
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        // The overrides are kept in the object and so last as long as it does. Build it before the
        // road, since the program must find these folders when it starts.
        overrides_.push_back(std::make_unique<TEnvOverride>(variable, folder.c_str()));
    }
}

TTeacherWindowsRoad::TTeacherWindowsRoad(const std::string& configFile)
{
    TMasterOptions options;
    options.ConfigFileName = configFile;
    // The program runs inside the test process, whose signal handling is not its own to change.
    options.HandleSignals = false;
    program_ = std::make_unique<TMasterProgram>(std::move(options));
    program_->StartUp();
    RequireOnRoad(program_->MainWindow() != nullptr && program_->Shell() != nullptr,
                  "no main window");
    // The logon dialog comes up once the main window is shown, so its script is queued before
    // show().
    TModalDialog::QueueScript([](QDialog& d) {
        Child<QLineEdit>(d, "edtName").setText(QString::fromUtf8(kSupervisorLastName));
        Child<QLineEdit>(d, "edtGroup").setText(QString::fromUtf8(kAdministratorsGroupName));
        Child<QLineEdit>(d, "edtPassword")
            .setText(QString::fromStdString(SeedPassword("SupervisorPassword")));
        Child<QPushButton>(d, "btnOk").click();
    });
    program_->MainWindow()->show();
    RequireOnRoad(QTest::qWaitFor([this] { return program_->Shell()->LoggedOn(); }, kRoadWaitMs),
                  "no logon");
    // Being logged on is not enough: the navigator is where several steps begin, and it has to be
    // visible before Navigator() can find it.
    RequireOnRoad(QTest::qWaitFor(
                      [] {
                          for (QWidget* w : QApplication::topLevelWidgets())
                              if (qobject_cast<TNavigatorForm*>(w) && w->isVisible())
                                  return true;
                          return false;
                      },
                      kRoadWaitMs),
                  "no navigator");
}

std::unique_ptr<TTeacherWindowsRoad>
StartRoadOnFreePort(const std::function<std::string(uint16_t)>& configure, uint16_t* port,
                    const std::function<uint16_t()>& pick)
{
    return OnFreePort(
        [&](uint16_t picked) {
            // The configuration is made anew for the port handed in, and port is written once the
            // constructor has returned; if that throws, the caller's variable keeps its value.
            auto road = std::make_unique<TTeacherWindowsRoad>(configure(picked));
            if (port)
                *port = picked;
            return road;
        },
        pick);
}

TTeacherWindowsRoad::~TTeacherWindowsRoad()
{
    // A road broken off half-way leaves its edits unsaved: they go unasked.
    if (MainForm())
        for (ToxEditorForm* editor : OpenWindows<ToxEditorForm>())
            if (editor->Dirty())
                TMessageBox::SetNextAnswer(mbNo);
    // The window closes while the program still exists, and each unsaved editor uses up one of the
    // answers queued above. The program is torn down after that.
    if (program_ && program_->MainWindow())
        program_->MainWindow()->close();
    program_.reset();
}

TNavigatorForm& TTeacherWindowsRoad::Navigator() const
{
    // Hidden navigators are passed over. It is looked up on each call instead of being kept, so no
    // pointer can outlive the window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* navigator = qobject_cast<TNavigatorForm*>(w); navigator && w->isVisible())
            return *navigator;
    throw Exception("teacher's road: no navigator");
}

TSID TTeacherWindowsRoad::MakeGroup(const std::string& name,
                                    std::vector<TRoadStudent>& students) const
{
    // Goes through the account client and not through windows; MakeGroupInUserManager does the
    // same work by hand. Both write the SIDs into the caller's students.
    ToxAccountClient& accounts = AccountClient();
    const TSID group = accounts.CreateGroup(kFixedRosterSID, name);
    for (TRoadStudent& s : students) {
        // A copy is handed over, so the caller's password stays as given whatever the call does to
        // its argument; the student logs on with it later.
        std::string password = s.Password;
        s.SID = accounts.CreateUser(kFixedRosterSID, group, s.LastName, s.FirstName, "", true,
                                    password);
    }
    return group;
}

TID TTeacherWindowsRoad::CreateTest(const std::string& name) const
{
    TNavigatorForm& navigator = Navigator();
    QueueInput(name);
    Run(navigator.CreateMenu(), "oxTest");
    // The new test is known just by being selected after its creation. The stored name is then
    // compared, so an item selected earlier is not taken for it.
    const TIDArray selected = navigator.SelectedIDs();
    RequireOnRoad(selected.size() == 1, "the new test is not selected");
    RequireOnRoad(StorageClient().Head(selected.front())->Name == name, "the new test's name");
    return selected.front();
}

ToxTestEditorForm& TTeacherWindowsRoad::OpenTest(TID id) const
{
    TNavigatorForm& navigator = Navigator();
    // Counted before opening, so that an editor already open for another test is not mistaken for
    // the new one.
    const size_t before = OpenWindows<ToxTestEditorForm>().size();
    navigator.SelectSingleItem(id);
    navigator.OpenSelected();
    RequireOnRoad(QTest::qWaitFor([&] { return OpenWindows<ToxTestEditorForm>().size() > before; },
                                  kRoadWaitMs),
                  "no test editor");
    ToxTestEditorForm& editor = *OpenWindows<ToxTestEditorForm>().back();
    QApplication::setActiveWindow(editor.window());
    return editor;
}

void TTeacherWindowsRoad::TypeQuestions(ToxTestEditorForm& form,
                                        const std::vector<TRoadQuestion>& questions) const
{
    QApplication::setActiveWindow(form.window());
    for (const TRoadQuestion& q : questions) {
        // The kind doubles as the object name of the menu's action: "BindQuestion" runs the action
        // of that name.
        Run(form.AddQuestionMenu(), q.Kind.c_str());
        // The change of selection is handled with a delay; flushed here, so that the host gives
        // the editor of the new question and not of the one before.
        form.FlushSelectionChange();
        TQuestionEditorForm* editor = form.EditorHost().Form();
        RequireOnRoad(editor != nullptr, "no editor for " + q.Kind);
        auto* paper = dynamic_cast<TPaperQuestionEditorForm*>(editor);
        RequireOnRoad(paper != nullptr, q.Kind + " has no question text");
        paper->FocusQuestionText();
        TypePaper(&paper->QuestionFrame(), q.Text);
        if (auto* choice = dynamic_cast<TTestQuestionEditorForm*>(editor))
            TypeChoice(*choice, q);
        else if (auto* free = dynamic_cast<TSimpleQuestionEditorForm*>(editor))
            TypeFreeAnswer(*free, q);
        else if (auto* ordering = dynamic_cast<TSequenceQuestionEditorForm*>(editor))
            TypeOrdering(*ordering, q);
        else if (auto* matching = dynamic_cast<TBindQuestionEditorForm*>(editor))
            TypeMatching(*matching, q);
        else if (auto* classes = dynamic_cast<TArrangeQuestionEditorForm*>(editor))
            TypeClassification(*classes, q);
        else
            RequireOnRoad(false, "no way to type " + q.Kind);
        // The weight goes to the selected question, which is still the one just typed, so this has
        // to stay inside the loop.
        QueueInput(std::to_string(q.Weight));
        Run(form, "actEditWeight");
    }
    // Dirty is asked as well, so a save that reports success but leaves changes behind counts as a
    // failure.
    RequireOnRoad(form.Save() && !form.Dirty(), "the test was not saved");
}

void TTeacherWindowsRoad::AddProfile(ToxTestEditorForm& form, const TRoadProfile& profile) const
{
    const size_t before = OpenWindows<ToxTestProfileCollectionEditorForm>().size();
    Run(form.CommandToolBar(), "oxEditTestProfilesFromEditorCommand");
    RequireOnRoad(
        QTest::qWaitFor(
            [&] { return OpenWindows<ToxTestProfileCollectionEditorForm>().size() > before; },
            kRoadWaitMs),
        "no profile editor");
    ToxTestProfileCollectionEditorForm& editor =
        *OpenWindows<ToxTestProfileCollectionEditorForm>().back();
    // The script runs inside the "actAddProfile" command further down, and it keeps its own copy
    // of the profile.
    TModalDialog::QueueScript([profile](QDialog& d) {
        Child<QLineEdit>(d, "edtProfileTitle").setText(QString::fromStdString(profile.Title));
        // Zero sets nothing, so the dialog's own choice of time limit stands.
        if (profile.TimeLimitMinutes > 0) {
            Child<QRadioButton>(d, "rbTimeLimit").setChecked(true);
            Child<QLineEdit>(d, "edtTimeLimitMinutes")
                .setText(QString::number(profile.TimeLimitMinutes));
        }
        Child<QCheckBox>(d, "cbShuffleQuestions").setChecked(profile.ShuffleQuestions);
        Child<QCheckBox>(d, "cbEditableAnswers").setChecked(profile.EditableAnswers);
        Child<QCheckBox>(d, "cbClientBrowsableQuestions").setChecked(profile.BrowsableQuestions);
        // The result flags cascade: each one ticked after the one it depends on.
        for (const char* box :
             {"cbResultsAvailable", "cbTotalPartRightAvailable", "cbTotalWeightRightAvailable",
              "cbTotalMarkAvailable", "cbQuestionResultsAvailable", "cbQuestionPartRightAvailable"})
            Child<QCheckBox>(d, box).setChecked(profile.ResultsShown);
        Child<QTabWidget>(d, "pcMain").setCurrentIndex(2);
        // The cast is not checked at run time, so the next dialog to open must be the profile
        // editor; no other dialog may come between the queueing and "actAddProfile".
        TMarkScaleEditorForm& scale = *static_cast<ToxTestProfileEditorForm&>(d).MarkScaleEditor();
        QTableWidget& grid = *scale.Grid();
        // Each mark goes after the current one; its bound lies between its neighbours.
        for (size_t i = 0; i < profile.Scale.size(); ++i) {
            Run(scale, "actAddItem");
            const int row = static_cast<int>(i);
            // Making the new row current keeps the next mark going after it, so row i stays the
            // one just added. The scale must therefore be listed in its final order.
            grid.setCurrentCell(row, 0);
            grid.item(row, 0)->setText(QString::fromStdString(profile.Scale[i].first));
            grid.setCurrentCell(row, 1);
            // QString::number writes a decimal point whatever the locale: 62.5 becomes "62.50".
            grid.item(row, 1)->setText(QString::number(profile.Scale[i].second, 'f', 2));
        }
        QPushButton& ok = Child<QPushButton>(d, "btnOk");
        // A click on a disabled button does nothing, and the dialog would stay open without an
        // end; the check turns that into a failure with a message.
        RequireOnRoad(ok.isEnabled(), "the profile dialog refuses its OK");
        ok.click();
    });
    Run(editor, "actAddProfile");
    RequireOnRoad(editor.Save() && !editor.Dirty(), "the profiles were not saved");
    // Profiles are saved apart from the test, so adding one must leave the test's own editor
    // unchanged.
    RequireOnRoad(!form.Dirty(), "the test changed with its profiles");
}

TID TTeacherWindowsRoad::Assign(TID testID, const std::string& subject,
                                const std::string& profileTitle,
                                std::vector<std::string>* offered) const
{
    TNavigatorForm& navigator = Navigator();
    navigator.SelectSingleItem(testID);
    // The script runs within assign->trigger() below, so the caller's offered is still alive when
    // the rows are copied into it.
    TModalDialog::QueueScript([subject, profileTitle, offered](QDialog& d) {
        auto& rows = Child<QListWidget>(d, "lvStudents");
        if (offered)
            for (int i = 0; i < rows.count(); ++i)
                offered->push_back(rows.item(i)->text().toStdString());
        const QList<QListWidgetItem*> found =
            rows.findItems(QString::fromStdString(subject), Qt::MatchExactly);
        std::string texts;
        for (int i = 0; i < rows.count(); ++i)
            texts += " \"" + rows.item(i)->text().toStdString() + "\"";
        // Exactly one row must match: none means the subject was not offered, and two would leave
        // it open which one is assigned to.
        RequireOnRoad(found.size() == 1, "no row \"" + subject + "\" to tick among" + texts);
        found.front()->setCheckState(Qt::Checked);
        auto& profiles = Child<QComboBox>(d, "cbxProfile");
        const int profile = profiles.findText(QString::fromStdString(profileTitle));
        RequireOnRoad(profile >= 0, "no profile \"" + profileTitle + "\" in the selector");
        if (profile != profiles.currentIndex()) {
            profiles.setCurrentIndex(profile);
            // Qt emits activated for a user's choice and not for setCurrentIndex, so it is emitted
            // by hand for whatever listens to it in the dialog.
            emit profiles.activated(profile);
        }
        Child<QPushButton>(d, "btnOk").click();
    });
    QAction* assign = nullptr;
    for (QAction* a : navigator.BuildItemPopupMenu().actions())
        if (a->text().remove(u'&') == QStringLiteral("Назначить..."))
            assign = a;
    RequireOnRoad(assign != nullptr && assign->isEnabled(), "no \"Назначить...\" on the test");
    ToxTaskClient tasks(Workspace().Transmitter());
    const std::unique_ptr<TTaskDescriptorList> before = tasks.ListTasks(false);
    // The trigger comes back after the dialog has closed, so the lists taken around it differ by
    // this assignment, provided nobody else assigns meanwhile.
    assign->trigger();
    const std::unique_ptr<TTaskDescriptorList> after = tasks.ListTasks(false);
    RequireOnRoad(after->GetTaskCount() == before->GetTaskCount() + 1, "no new task");
    // The highest ID is taken as the new task's, which relies on IDs growing: with 3 and 7 before
    // and 3, 7 and 9 after, it is 9.
    TID task = 0;
    for (int i = 0; i < after->GetTaskCount(); ++i)
        task = std::max(task, after->GetTasks(i).TaskID);
    // Students see the task once a node reports that its service runs.
    RequireOnRoad(QTest::qWaitFor(
                      [&] {
                          // A list is a snapshot, so it is fetched again for each try; a negative
                          // index means the task is not in it.
                          const std::unique_ptr<TTaskDescriptorList> now = tasks.ListTasks(false);
                          const int index = now->GetIndexByTaskID(task);
                          return index >= 0 && now->GetTasks(index).Status.Active &&
                                 now->GetTasks(index).Status.Running;
                      },
                      kRoadWaitMs),
                  "the task's service does not run");
    return task;
}

TSID TTeacherWindowsRoad::MakeGroupInUserManager(const std::string& name,
                                                 std::vector<TRoadStudent>& students) const
{
    RunTool("Пользователи и группы");
    TUserManagerForm& manager = WaitForWindow<TUserManagerForm>("user manager");
    QueueInput(name);
    manager.Run(TUserAction::CreateGroup);
    auto& groups = Child<QTreeWidget>(manager, "lvGroups");
    const QList<QTreeWidgetItem*> made =
        groups.findItems(QString::fromStdString(name), Qt::MatchExactly);
    RequireOnRoad(made.size() == 1, "no group \"" + name + "\" in the user manager");
    // The users of the chosen group arrive later, and the wait below lets them load before users
    // are created in it.
    groups.setCurrentItem(made.front(), 0, QItemSelectionModel::ClearAndSelect);
    const TSID group = made.front()->data(0, Qt::UserRole).toLongLong();
    RequireOnRoad(QTest::qWaitFor([&] { return manager.LoadedGroup() == group; }, kRoadWaitMs),
                  "the group's users are not loaded");
    // After each OK the dialog opens again for another user, so one CreateUser command uses up a
    // script for each student and a last one that cancels: two students take three scripts. They
    // have to be queued before the command runs.
    for (const TRoadStudent& student : students)
        TModalDialog::QueueScript([student](QDialog& d) {
            Child<QLineEdit>(d, "edtLastName").setText(QString::fromStdString(student.LastName));
            Child<QLineEdit>(d, "edtFirstName").setText(QString::fromStdString(student.FirstName));
            // Switched off before the password is typed, so that the user gets the test's password
            // and not a generated one.
            Child<QCheckBox>(d, "cbGeneratePassword").setChecked(false);
            Child<QLineEdit>(d, "edtPassword").setText(QString::fromStdString(student.Password));
            Child<QLineEdit>(d, "edtPasswordConfirm")
                .setText(QString::fromStdString(student.Password));
            Child<QPushButton>(d, "btnOk").click();
        });
    TModalDialog::QueueScript([](QDialog& d) { d.reject(); });  // the dialog asks for the next
    manager.Run(TUserAction::CreateUser);
    // What the window made, read back as the teacher would see it in the list.
    TSubjectList users;
    AccountClient().ListUsers(kFixedRosterSID, group, users);
    std::string names;
    for (const auto& user : users)
        names += " \"" + user->Name + "\"";
    for (TRoadStudent& student : students) {
        // The list shows a user as last name, blank, first name, and both have to match. Two
        // students with the same full name would get the same SID.
        for (const auto& user : users)
            if (user->Name == student.LastName + " " + student.FirstName)
                student.SID = user->SID;
        RequireOnRoad(student.SID != 0, "no user " + student.LastName + " among" + names);
    }
    return group;
}

TID TTeacherWindowsRoad::ImportTest(const std::string& file) const
{
    TNavigatorForm& navigator = Navigator();
    // The loaded test is expected to bear the file's name without folder and extension:
    // /tmp/algebra.bin gives "algebra".
    const std::string name = std::filesystem::path(file).stem().string();
    TFileDialog::SetNextAnswer(file);
    RunNavigatorCommand(navigator, "Загрузить из файла...");
    // The selection may still hold an earlier item, so the stored name decides which one was
    // loaded.
    for (TID id : navigator.SelectedIDs())
        if (StorageClient().Head(id)->Name == name)
            return id;
    throw Exception("teacher's road: the test \"" + name + "\" was not loaded");
}

ToxTestTeacherForm& TTeacherWindowsRoad::OpenLiveView(TID task) const
{
    RunTool("Управление работами");
    TTaskManagerForm& manager = WaitForWindow<TTaskManagerForm>("task manager");
    auto& rows = Child<QTreeWidget>(manager, "lvTasks");
    RequireOnRoad(QTest::qWaitFor(
                      [&] {
                          // The rows may be filled late, so the search is repeated until the
                          // task's row is there; finding it also selects it, which the command
                          // below depends on.
                          for (int i = 0; i < rows.topLevelItemCount(); ++i)
                              if (rows.topLevelItem(i)->data(0, Qt::UserRole).toLongLong() ==
                                  task) {
                                  rows.setCurrentItem(rows.topLevelItem(i));
                                  rows.topLevelItem(i)->setSelected(true);
                                  return true;
                              }
                          return false;
                      },
                      kRoadWaitMs),
                  "no row of the task in the task manager");
    // The commands follow the selection once the window has taken it.
    QAction* view = manager.Action("actViewResults");
    RequireOnRoad(QTest::qWaitFor([view] { return view->isEnabled(); }, kRoadWaitMs),
                  "\"Просмотреть результаты\" is disabled");
    view->trigger();
    return WaitForWindow<ToxTestTeacherForm>("live view");
}

TID TTeacherWindowsRoad::Archive(ToxTestTeacherForm& liveView) const
{
    ToxCatalog before;
    StorageClient().List(kArchiveObjectID, before);
    // Queued before the trigger, because the command asks for confirmation before it archives.
    TMessageBox::SetNextAnswer(mbYes);
    QAction& archive = liveView.Action("actArchive");
    RequireOnRoad(archive.isEnabled(), "\"Отправить в архив...\" is disabled");
    archive.trigger();
    TID work = 0;
    RequireOnRoad(QTest::qWaitFor(
                      [&] {
                          ToxCatalog now;
                          StorageClient().List(kArchiveObjectID, now);
                          if (now.GetHeaderCount() <= before.GetHeaderCount())
                              return false;
                          // The last header is taken as the new work. That relies on the archive
                          // listing new works at the end and on nobody else archiving during the
                          // wait.
                          work = now.GetHeaders(now.GetHeaderCount() - 1).ID;
                          return true;
                      },
                      kRoadWaitMs),
                  "no work in the archive");
    return work;
}

TArcViewerForm& TTeacherWindowsRoad::ViewResults(TID work) const
{
    TNavigatorForm& navigator = Navigator();
    // The archive is opened before the work is selected, since an item can be selected just where
    // the navigator lists it; the pending events let that list appear.
    navigator.SelectSingleItem(kArchiveObjectID);
    navigator.OpenSelected();
    QApplication::processEvents();
    navigator.SelectSingleItem(work);
    // Compared with exactly this one ID, because the command below works on the selection and
    // would otherwise show another item's results.
    RequireOnRoad(navigator.SelectedIDs() == TIDArray{work}, "the work is not in the archive");
    RunNavigatorCommand(navigator, "Просмотреть результаты");
    return WaitForWindow<TArcViewerForm>("results viewer");
}
