// The entries into the test editor: the navigator's "Открыть" on a test and the test opener
// that other windows find by its registry name.

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"

namespace {

class ToxOpenTestCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxOpenTestCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
        ToxTestEditorForm::OpenTest(context.Catalog->GetHeaders(0).ID);
    }
};

class ToxTestOpener : public ToxAbstractTestOpener {
    OX_CLASS(ToxTestOpener, ToxAbstractTestOpener);

protected:
    void* DoOpenTest(TID testID) override
    {
        return static_cast<ToxEditorForm*>(ToxTestEditorForm::OpenTest(testID));
    }
};

}  // namespace

OX_REGISTER_CLASS(ToxOpenTestCommand);
OX_REGISTER_CLASS(ToxTestOpener);
