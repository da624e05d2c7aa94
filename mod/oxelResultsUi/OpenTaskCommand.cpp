// The open-task command of a teacher: the task manager finds it by its registry name and runs
// it to open the live view of a task, or to bring forward the one already open.

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelClients/ServiceClient.h"
#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"

namespace {

class ToxOpenTaskAsTeacherCommand : public ToxOpenTaskCommand {
    OX_CLASS(ToxOpenTaskAsTeacherCommand, ToxOpenTaskCommand);

protected:
    void DoExecute(ToxOpenTaskCommandContext& context) override
    {
        TMainForm* main = MainForm();
        for (int i = 0; main && i < main->GetOpenWindowCount(); ++i)
            if (auto* open = dynamic_cast<ToxTestTeacherForm*>(main->GetOpenWindows(i));
                open && open->TaskID == context.TaskID) {
                open->EnsureVisibility();
                context.WindowShown = true;
                return;
            }
        bool isKernel = false;
        std::vector<std::string> params;
        const std::string address =
            Workspace().ServiceClient().GetServiceNode(context.TaskID, isKernel, params);
        auto window = std::make_unique<ToxTestTeacherForm>();
        window->TaskID = context.TaskID;
        window->TaskTitle = context.TestName;
        if (isKernel)
            window->SetTransmitter(Workspace().Transmitter());
        else
            window->SetOwnedTransmitter(TTransmitter::CreateMatching(
                address, params, Workspace().LogonName(), Workspace().Password(), false));
        window->Open();
        window->setWindowTitle(QString::fromStdString(
            Format("%s [%s]", context.TestName.c_str(), context.RespondentNames.c_str())));
        window->show();
        window.release();  // closing it deletes it
        context.WindowShown = true;
    }
};

}  // namespace

OX_REGISTER_CLASS(ToxOpenTaskAsTeacherCommand);
