/*
 * Defines question kinds and test commands for the editors' tests and registers them by class. The
 * three commands share the body of TStubCommand, which appends the command's class name and the
 * test's name to the vector behind RanCommands, where a test reads what ran and in which order.
 * That vector lives as long as the process and nothing here empties it, so entries stay until a
 * caller clears them.
 */
#include "mod/oxelBaseEditors/tests/EditorStubs.h"

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelBase/QuestionState.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace editortest {

std::vector<std::string>& RanCommands()
{
    static std::vector<std::string> ran;
    return ran;
}

}  // namespace editortest

namespace {

// Kinds whose editors cannot be had: one names an editor nobody registered, the other a
// class that is no question editor.
class TStubQuestionState : public TQuestionState {
    OX_CLASS(TStubQuestionState, TQuestionState);
};

class TStubNoEditorQuestion : public TPaperQuestion {
    OX_CLASS(TStubNoEditorQuestion, TPaperQuestion);

public:
    const TMetaClass& GetStateClass() const override { return TStubQuestionState::StaticClass(); }
    // Goes by the dynamic type, so a state derived from TStubQuestionState is accepted too.
    // TStubWrongEditorQuestion inherits this rule together with the state class.
    bool IsStateCompatible(const TQuestionState& state) const override
    {
        return dynamic_cast<const TStubQuestionState*>(&state) != nullptr;
    }
};

class TStubWrongEditorQuestion : public TStubNoEditorQuestion {
    OX_CLASS(TStubWrongEditorQuestion, TStubNoEditorQuestion);
};

class TStubWrongQuestionEditorForm : public TObject {
    OX_CLASS(TStubWrongQuestionEditorForm, TObject);
};

template <class Self>
class TStubCommand : public ToxTestEditorCommand {
protected:
    void DoExecute(ToxTestEditorCommandContext& context) override
    {
        // ClassType() is asked on the running object, so one body records a different name for
        // each command.
        editortest::RanCommands().push_back(NiceClassName(this->ClassType()) + ":" +
                                            context.Test.Name);
    }
};

class ToxStubRunTestCommand : public TStubCommand<ToxStubRunTestCommand> {
    // The parent given here is ToxTestEditorCommand, not the template between them, which has no
    // OX_CLASS of its own.
    OX_CLASS(ToxStubRunTestCommand, ToxTestEditorCommand);
};
class ToxStubAssignTestCommand : public TStubCommand<ToxStubAssignTestCommand> {
    OX_CLASS(ToxStubAssignTestCommand, ToxTestEditorCommand);
};
class ToxStubPrintTestCommand : public TStubCommand<ToxStubPrintTestCommand> {
    OX_CLASS(ToxStubPrintTestCommand, ToxTestEditorCommand);
};

}  // namespace

OX_REGISTER_CLASS(TStubQuestionState);
OX_REGISTER_CLASS(TStubNoEditorQuestion);
OX_REGISTER_CLASS(TStubWrongEditorQuestion);
OX_REGISTER_CLASS(TStubWrongQuestionEditorForm);
OX_REGISTER_CLASS(ToxStubRunTestCommand);
OX_REGISTER_CLASS(ToxStubAssignTestCommand);
OX_REGISTER_CLASS(ToxStubPrintTestCommand);
