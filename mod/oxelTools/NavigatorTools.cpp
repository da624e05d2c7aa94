/*
 * Defines the tools that open the navigator and the task and user windows, and draws their icons.
 * Each tool's Init gives the shell a caption, a picture and an action, or adds a separator. The
 * window tools share InitForm, which notes the form's registry name, and OpenForm, which makes the
 * window when it is first needed and brings it forward afterwards. Tools that may open by
 * themselves go through AutoInvokeTool, where one permission in the shell workspace serves them
 * all, so the order of the Init calls decides which window opens.
 */
#include "mod/oxelTools/NavigatorTools.h"

#include <QPainter>
#include <QPixmap>

#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/ui/SystemUi.h"

OX_REGISTER_CLASS(TNavigatorTool);
OX_REGISTER_CLASS(TUserManagerTool);
OX_REGISTER_CLASS(TTaskListTool);
OX_REGISTER_CLASS(TTaskManagerTool);
OX_REGISTER_CLASS(TRepositoryViewerTool);
OX_REGISTER_CLASS(TMenuSeparatorTool);
OX_REGISTER_CLASS(TToolBarSeparatorTool);

namespace {

enum class TToolPicture { Navigator, Users, TaskList, TaskManager, Repository };

// The tools' pictures, drawn: accents that read on light and dark palettes.
QIcon ToolIcon(TToolPicture picture)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor line(0x30, 0x30, 0x30);
    p.setPen(QPen(line, 1));
    switch (picture) {
    case TToolPicture::Navigator:
        // A folder.
        p.setBrush(QColor(0xE0, 0xA8, 0x2E));
        // Coordinates ending in .5 centre the one-pixel outline on whole pixels and keep straight
        // edges sharp under antialiasing.
        p.drawPolygon(
            QPolygonF({{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}}));
        break;
    case TToolPicture::Users:
        // Two heads and shoulders.
        p.setBrush(QColor(0x3A, 0x7B, 0xD5));
        p.drawEllipse(QPointF(5.5, 5), 2.5, 2.5);
        // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the
        // ellipse, closed by a straight line at y = 13; the lower half, which would leave the
        // 16-pixel picture, is not drawn.
        p.drawChord(QRectF(1, 8.5, 9, 9), 0, 180 * 16);
        p.setBrush(QColor(0x3E, 0x9E, 0x4A));
        p.drawEllipse(QPointF(11, 5), 2.5, 2.5);
        p.drawChord(QRectF(6.5, 8.5, 9, 9), 0, 180 * 16);
        break;
    case TToolPicture::TaskList:
        // A sheet with ticked rows.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 1.5, 11, 13));
        p.setPen(QPen(QColor(0x3E, 0x9E, 0x4A), 1.5));
        for (double y : {4.5, 8.0, 11.5})
            p.drawLine(QPointF(4.5, y), QPointF(11.5, y));
        break;
    case TToolPicture::TaskManager:
        // A sheet with a clock: tasks in progress.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 1.5, 9, 12));
        p.setBrush(QColor(0x3A, 0x7B, 0xD5));
        // Drawn after the sheet so that the disc covers its corner; the hands, three up and two to
        // the right, show three o'clock.
        p.drawEllipse(QPointF(10.5, 10.5), 4.5, 4.5);
        p.setPen(QPen(Qt::white, 1.2));
        p.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 7.5));
        p.drawLine(QPointF(10.5, 10.5), QPointF(12.5, 10.5));
        break;
    case TToolPicture::Repository:
        // A stack of books.
        p.setBrush(QColor(0xD9, 0x3B, 0x3B));
        p.drawRect(QRectF(2.5, 10.5, 11, 3.5));
        p.setBrush(QColor(0x3A, 0x7B, 0xD5));
        p.drawRect(QRectF(3.5, 6.5, 10, 3.5));
        p.setBrush(QColor(0x3E, 0x9E, 0x4A));
        p.drawRect(QRectF(2, 2.5, 10, 3.5));
        break;
    }
    return QIcon(pixmap);
}

}  // namespace

void AutoInvokeTool(const std::function<void()>& open)
{
    ToxShellWorkspace& workspace = ShellWorkspace();
    if (!workspace.AutoInvokeEnabled())
        return;
    // Switched off before the attempt, so a window that fails to open still uses up the permission
    // and the next tool does not try in its place.
    workspace.DisableAutoInvoke();
    try {
        // Only errors derived from std::exception are shown and stopped here.
        open();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// ---- TRegistryFormTool

TRegistryFormTool::~TRegistryFormTool()
{
    // The pointer is null when the window has already been destroyed, and deleting null does
    // nothing.
    delete form_.data();
}

void TRegistryFormTool::InitForm(const std::string& caption, const std::string& formClass,
                                 bool autoInvoke)
{
    formClass_ = formClass;
    // The picture follows the form's name; any name not listed below gets the users' picture, so a
    // new form needs its own branch to look different.
    TToolPicture picture = TToolPicture::Users;
    if (formClass == "TaskListForm")
        picture = TToolPicture::TaskList;
    else if (formClass == "TaskManagerForm")
        picture = TToolPicture::TaskManager;
    else if (formClass == "RepositoryViewerForm")
        picture = TToolPicture::Repository;
    // The action is set up before the automatic opening, so the tool can still be chosen when that
    // opening fails. Both handlers hold this and need the tool to be alive.
    InitCommon(caption, ToolIcon(picture), [this] { OpenForm(); });
    if (autoInvoke)
        AutoInvokeTool([this] { OpenForm(); });
}

void TRegistryFormTool::OpenForm()
{
    // QPointer becomes null by itself when the window is destroyed, so a destroyed window is made
    // again while a hidden one is reused.
    if (!form_) {
        const TMetaClass& cls = ClassRegistry().QueryClass(formClass_);
        // The unique_ptr owns the object until the cast has succeeded, so an object that is not a
        // TBasicForm is destroyed when the exception leaves.
        std::unique_ptr<TObject> object = cls.CreateInstance();
        auto* form = dynamic_cast<TBasicForm*>(object.get());
        if (!form)
            throw Exception(Format("Can't convert class \"%s\" to \"%s\".", cls.ClassName().c_str(),
                                   "TBasicForm"));
        // Ownership passes to form_ only here, after the last step that can raise; from then on
        // the tool's destructor deletes the window.
        object.release();
        form_ = form;
    }
    form_->EnsureVisibility();
}

// ---- the tools

void TNavigatorTool::Init()
{
    // The handler goes straight to TNavigatorForm and keeps no pointer to the window, unlike the
    // form tools.
    InitCommon("Проводник", ToolIcon(TToolPicture::Navigator), [] { TNavigatorForm::Open(0); });
    AutoInvokeTool([] { TNavigatorForm::Open(0); });
}

void TUserManagerTool::Init()
{
    InitForm("Пользователи и группы", "UserManagerForm", false);
}

void TTaskListTool::Init()
{
    // true only asks for the automatic opening: it happens if no tool initialised earlier has used
    // the permission.
    InitForm("Назначенные работы", "TaskListForm", true);
}

void TTaskManagerTool::Init()
{
    InitForm("Управление работами", "TaskManagerForm", true);
}

void TRepositoryViewerTool::Init()
{
    InitForm("Доступные тесты", "RepositoryViewerForm", false);
}

void TMenuSeparatorTool::Init()
{
    // Without a shell window there is no menu to divide, and the tool does nothing.
    if (ToxMainForm* shell = ShellForm())
        shell->AddToolMenuSeparator();
}

void TToolBarSeparatorTool::Init()
{
    if (ToxMainForm* shell = ShellForm())
        shell->AddToolButtonSeparator();
}
