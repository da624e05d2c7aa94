// The navigator's "Просмотреть результаты": a results viewer over the selected works and
// folders.

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"

namespace {

class ToxViewResultsCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxViewResultsCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        auto window = std::make_unique<TArcViewerForm>();
        if (!window->LoadWorks(*context.Catalog))
            throw Exception("В указанных каталогах отсутствуют данные о проведенных работах.");
        window->showMaximized();
        window.release();  // closing it deletes it
    }
};

}  // namespace

OX_REGISTER_CLASS(ToxViewResultsCommand);
