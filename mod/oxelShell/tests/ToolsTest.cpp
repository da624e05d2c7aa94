// The tools of the shell workspace: made from the class registry in the tool box's order, the
// Tools menu and tool bar they fill, the first auto-opening tool alone opening, names the
// registry does not know, and what is left once they are gone.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "mod/oxelShell/ShellWorkspace.h"
#include "mod/oxelShell/tests/ShellFormTestSupport.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/ExceptionMessage.h"
#include "testing/MemoryLog.h"
#include "testing/WindowChecks.h"

namespace {

// What the stand-in tools did, and the workspace they belong to.
struct TToolRecord {
    // The tools are created from class names, so a test cannot hand them anything directly. They
    // find the workspace and leave their traces through these statics instead.
    static inline ToxShellWorkspace* Workspace = nullptr;
    static inline std::vector<std::string> Opened;
    static inline std::vector<std::string> Commands;
};

QIcon StubIcon()
{
    // A new pixmap has undefined contents, so it is filled before use.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

// A tool with a command that opens its window at logon, as the navigator does.
template <class Self>
class TStubAutoTool : public ToxCommonTool {
public:
    void Init() override
    {
        // The name comes from the actual class, so this one body serves both tools.
        // TStubNavigatorTool gives "StubNavigatorTool", without the leading T.
        const std::string name = NiceClassName(ClassType());
        // The command runs long after Init has returned, so it keeps its own copy of the name.
        InitCommon(name, StubIcon(), [name] { TToolRecord::Commands.push_back(name); });
        // The first tool to get here finds the flag on, records its opening and turns the flag
        // off, so that later tools pass this by.
        if (TToolRecord::Workspace->AutoInvokeEnabled()) {
            TToolRecord::Opened.push_back(name);
            TToolRecord::Workspace->DisableAutoInvoke();
        }
    }
};

class TStubNavigatorTool : public TStubAutoTool<TStubNavigatorTool> {
    // The registry is told ToxCommonTool as the parent, since the template between the two is not
    // a registered class.
    OX_CLASS(TStubNavigatorTool, ToxCommonTool);
};

class TStubTaskListTool : public TStubAutoTool<TStubTaskListTool> {
    OX_CLASS(TStubTaskListTool, ToxCommonTool);
};

class TStubUserTool : public ToxCommonTool {
    OX_CLASS(TStubUserTool, ToxCommonTool);

public:
    void Init() override
    {
        InitCommon("Пользователи", StubIcon(), [] {});
    }
};

// It derives from ToxTool directly because it has no command of its own: it counts as a tool but
// adds no action or image.
class TStubSeparatorTool : public ToxTool {
    OX_CLASS(TStubSeparatorTool, ToxTool);

public:
    void Init() override
    {
        ShellForm()->AddToolButtonSeparator();
        ShellForm()->AddToolMenuSeparator();
    }
};

class TStubFailingTool : public ToxCommonTool {
    OX_CLASS(TStubFailingTool, ToxCommonTool);

public:
    void Init() override
    {
        // The menu item, button and image are made before the exception, so the test can check
        // that a tool failing halfway leaves none of them behind.
        InitCommon("Сбой", StubIcon(), [] {});
        throw Exception("Tool failed.");
    }
};

// It is registered like the others but is no tool, which makes it a name that the registry knows
// and the workspace must still refuse.
class TStubNotATool : public TObject {
    OX_CLASS(TStubNotATool, TObject);
};

}  // namespace

// The registrations stand at global scope, so the unnamed namespace is closed before them and
// opened again after.
OX_REGISTER_CLASS(TStubNavigatorTool);
OX_REGISTER_CLASS(TStubTaskListTool);
OX_REGISTER_CLASS(TStubUserTool);
OX_REGISTER_CLASS(TStubSeparatorTool);
OX_REGISTER_CLASS(TStubFailingTool);
OX_REGISTER_CLASS(TStubNotATool);

namespace {

class TToolsTest : public TShellFormTest {
protected:
    void SetUp() override
    {
        TShellFormTest::SetUp();
        Start();
        // The records are static and would otherwise carry over from the previous test.
        TToolRecord::Opened.clear();
        TToolRecord::Commands.clear();
    }
    void TearDown() override
    {
        // The tools have items on the shell form's menu and tool bar, so they must go before the
        // base class destroys the form.
        Tools.reset();
        TToolRecord::Workspace = nullptr;
        TShellFormTest::TearDown();
    }
    ToxShellWorkspace& MakeTools(const std::vector<std::string>& names)
    {
        Tools = std::make_unique<ToxShellWorkspace>(Log);
        // The pointer has to be set before CreateTools, because the auto-opening tools read it in
        // their Init.
        TToolRecord::Workspace = Tools.get();
        Tools->CreateTools(names);
        return *Tools;
    }
    // The Tools menu's items ("-" for a separator), in order.
    std::vector<std::string> MenuTexts() const
    {
        std::vector<std::string> texts;
        for (QAction* a : Shell->ToolsMenu()->actions())
            texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return texts;
    }
    std::vector<std::string> ToolBarTexts() const
    {
        std::vector<std::string> texts;
        // Unless it is set, Qt derives the icon text from the action's text without the "&", so
        // these names compare plain.
        for (QAction* a : Shell->ToolBar()->actions())
            texts.push_back(a->isSeparator() ? "-" : a->iconText().toStdString());
        return texts;
    }
    // The strip's menus, in order.
    std::vector<std::string> StripMenus() const
    {
        std::vector<std::string> menus;
        // The "&" that marks the access letter is removed, so that titles can be compared as
        // words.
        for (QAction* a : Main->findChild<QMenuBar*>()->actions())
            menus.push_back(a->text().remove('&').toStdString());
        return menus;
    }

    // The log is declared before the workspace that writes to it and is therefore destroyed after
    // it.
    TMemoryLog Log;
    std::unique_ptr<ToxShellWorkspace> Tools;
};

TEST_F(TToolsTest, ToolsFillTheMenuAndToolBarInOrder)
{
    const std::vector<std::string> before = StripMenus();
    ToxShellWorkspace& ws =
        MakeTools({"StubNavigatorTool", "StubTaskListTool", "StubSeparatorTool", "StubUserTool"});
    EXPECT_EQ(ws.GetToolCount(), 4);
    EXPECT_EQ(TToolRecord::Opened, std::vector<std::string>{"StubNavigatorTool"})
        << "only the first auto-opening tool opens";
    EXPECT_FALSE(ws.AutoInvokeEnabled());
    // Each item with a letter of its own.
    EXPECT_EQ(MenuTexts(), (std::vector<std::string>{"&StubNavigatorTool", "S&tubTaskListTool", "-",
                                                     "&Пользователи"}));
    ExpectMenuFits(*Shell->ToolsMenu(), "tools");
    // The tool bar starts with a separator of its own, which the menu does not have.
    EXPECT_EQ(ToolBarTexts(), (std::vector<std::string>{"-", "StubNavigatorTool",
                                                        "StubTaskListTool", "-", "Пользователи"}));
    EXPECT_TRUE(Shell->ToolBar()->isVisibleTo(Main.get()));
    // Right of the shared commands' tool bar, at its top.
    QApplication::processEvents();
    const auto* shared = Main->findChild<QToolBar*>("tbrMain");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(Shell->ToolBar()->y(), shared->y());
    // In Qt right() is the last column inside the rectangle, so a greater x means that the two
    // bars do not overlap.
    EXPECT_GT(Shell->ToolBar()->x(), shared->geometry().right());
    // Four tools give three actions and three images, because the separator tool has neither.
    EXPECT_EQ(Shell->ToolActionList()->children().size(), 3);
    EXPECT_EQ(Shell->ToolImageCount(), 3);

    // "Инструменты" stands before "Окно".
    std::vector<std::string> menus = StripMenus();
    ASSERT_EQ(menus.size(), before.size() + 1);
    const auto window = std::find(menus.begin(), menus.end(), "Окно");
    // The title must be found before the entry in front of it is read.
    ASSERT_NE(window, menus.end());
    EXPECT_EQ(*(window - 1), "Инструменты");

    // The action is looked up by the class name and not by its caption "Пользователи".
    Shell->ToolActionList()->findChild<QAction*>("StubUserTool")->trigger();
    // Lookup by class name ignores case, and GetTools keeps the order in which the names were
    // given.
    EXPECT_EQ(ws.GetToolByClassName("stubnavigatortool"), &ws.GetTools(0));
    EXPECT_EQ(ws.GetToolByClassName("STUBUSERTOOL"), &ws.GetTools(3));
    EXPECT_EQ(ws.GetToolByClassName("StubMissingTool"), nullptr);
}

TEST_F(TToolsTest, SeparatorsNeverDoubleNorTrail)
{
    MakeTools({"StubSeparatorTool", "StubSeparatorTool", "StubUserTool", "StubSeparatorTool",
               "StubSeparatorTool"});
    // Of four requested separators none shows. The first two follow the bar's own leading one, and
    // the last two have no button after them.
    EXPECT_EQ(ToolBarTexts(), (std::vector<std::string>{"-", "Пользователи"}));
}

TEST_F(TToolsTest, AfterLogoffNothingIsLeft)
{
    const std::vector<std::string> before = StripMenus();
    MakeTools({"StubNavigatorTool", "StubSeparatorTool", "StubUserTool"});
    // Destroying the workspace is what a logoff does to the tools.
    Tools.reset();
    EXPECT_TRUE(Shell->ToolsMenu()->actions().isEmpty());
    EXPECT_TRUE(Shell->ToolBar()->actions().isEmpty());
    EXPECT_TRUE(Shell->ToolBar()->isHidden());
    EXPECT_TRUE(Shell->ToolActionList()->children().isEmpty());
    EXPECT_EQ(Shell->ToolImageCount(), 0);
    // The emptied Tools menu leaves the strip altogether.
    EXPECT_EQ(StripMenus(), before);

    // The next user's tools bring the menu back.
    MakeTools({"StubUserTool"});
    EXPECT_EQ(StripMenus().size(), before.size() + 1);
}

TEST_F(TToolsTest, LastMenuItemTakesTheMenuOff)
{
    const std::vector<std::string> before = StripMenus();
    auto* action = new QAction("Один", Shell->ToolActionList());
    QAction* item = Shell->AddToToolsMenu(action);
    EXPECT_EQ(StripMenus().size(), before.size() + 1);
    // The pointer is taken by reference and set to null, so the caller cannot go on using the
    // removed item.
    Shell->RemoveFromToolsMenu(item);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(StripMenus(), before);
    // Removing the item left the action itself alive in the action list, so it can be added again
    // and brings the menu back.
    QAction* again = Shell->AddToToolsMenu(action);
    EXPECT_EQ(StripMenus().size(), before.size() + 1);
    Shell->RemoveFromToolsMenu(again);
}

TEST_F(TToolsTest, UnknownNamesAreLoggedAndSkipped)
{
    ToxShellWorkspace& ws = MakeTools({"ChangePasswordTool", "StubUserTool"});
    // An unregistered name costs only that tool, and the ones after it are still made.
    EXPECT_EQ(ws.GetToolCount(), 1);
    EXPECT_EQ(MenuTexts(), std::vector<std::string>{"&Пользователи"});
    EXPECT_TRUE(Log.Contains(" Tool \"ChangePasswordTool\" skipped: its class is not registered."));
}

TEST_F(TToolsTest, ClassThatIsNotAToolOrFailsFailsTheLogon)
{
    Tools = std::make_unique<ToxShellWorkspace>(Log);
    TToolRecord::Workspace = Tools.get();
    EXPECT_EQ(MessageOf([&] {
                  // The user tool already exists when the second name is refused, so the checks
                  // below also cover tools made before the failure.
                  Tools->CreateTools({"StubUserTool", "StubNotATool"});
              }),
              "Can't convert class \"StubNotATool\" to \"oxTool\".");
    Tools.reset();
    EXPECT_TRUE(Shell->ToolsMenu()->actions().isEmpty());

    Tools = std::make_unique<ToxShellWorkspace>(Log);
    TToolRecord::Workspace = Tools.get();
    // The tool's own exception comes out of CreateTools with its message unchanged.
    EXPECT_EQ(MessageOf([&] { Tools->CreateTools({"StubFailingTool"}); }), "Tool failed.");
    Tools.reset();
    EXPECT_TRUE(Shell->ToolsMenu()->actions().isEmpty());
    EXPECT_TRUE(Shell->ToolBar()->actions().isEmpty());
    EXPECT_EQ(Shell->ToolImageCount(), 0);
}

TEST_F(TToolsTest, ShellWorkspaceNeedsOne)
{
    // No workspace has been made in this test, and the accessor returns a reference, so it can
    // only throw.
    EXPECT_EQ(MessageOf([] { ShellWorkspace(); }), "Workspace does not exist.");
}

}  // namespace
