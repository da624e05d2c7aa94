#include "mod/oxelBaseEditors/tests/EditorStubs.h"

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace editortest {

std::vector<std::string>& RanCommands()
{
    static std::vector<std::string> ran;
    return ran;
}

}  // namespace editortest

namespace {

// Registered under an editor's name, but no question editor.
class TSequenceQuestionEditorForm : public TObject {
    OX_CLASS(TSequenceQuestionEditorForm, TObject);
};

template <class Self>
class TStubCommand : public ToxTestEditorCommand {
protected:
    void DoExecute(ToxTestEditorCommandContext& context) override
    {
        editortest::RanCommands().push_back(NiceClassName(this->ClassType()) + ":" +
                                            context.Test.Name);
    }
};

class ToxStubRunTestCommand : public TStubCommand<ToxStubRunTestCommand> {
    OX_CLASS(ToxStubRunTestCommand, ToxTestEditorCommand);
};
class ToxStubAssignTestCommand : public TStubCommand<ToxStubAssignTestCommand> {
    OX_CLASS(ToxStubAssignTestCommand, ToxTestEditorCommand);
};
class ToxStubPrintTestCommand : public TStubCommand<ToxStubPrintTestCommand> {
    OX_CLASS(ToxStubPrintTestCommand, ToxTestEditorCommand);
};

}  // namespace

OX_REGISTER_CLASS(TSequenceQuestionEditorForm);
OX_REGISTER_CLASS(ToxStubRunTestCommand);
OX_REGISTER_CLASS(ToxStubAssignTestCommand);
OX_REGISTER_CLASS(ToxStubPrintTestCommand);
