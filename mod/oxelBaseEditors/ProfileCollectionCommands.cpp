// The ways into the profile collection editor: the navigator's commands on a test and on a
// stored collection, and the test editor's command on its test.

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"

namespace {

class ToxEditTestProfilesCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxEditTestProfilesCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
        ToxTestProfileCollectionEditorForm::OpenForTest(context.Catalog->GetHeaders(0).ID);
    }
};

class ToxOpenTestProfileCollectionCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxOpenTestProfileCollectionCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
        ToxTestProfileCollectionEditorForm::OpenCollection(context.Catalog->GetHeaders(0).ID);
    }
};

class ToxEditTestProfilesFromEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxEditTestProfilesFromEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override
    {
        ToxTestProfileCollectionEditorForm::OpenForTest(context.Test.ID);
    }
};

}  // namespace

OX_REGISTER_CLASS(ToxEditTestProfilesCommand);
OX_REGISTER_CLASS(ToxOpenTestProfileCollectionCommand);
OX_REGISTER_CLASS(ToxEditTestProfilesFromEditorCommand);
