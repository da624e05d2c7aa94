#pragma once
// The test editor's "Напечатать": the test with the profiles stored with it, through the
// preview to the printer. Registered as "oxPrintTestFromEditorCommand".

#include "mod/oxelBase/CommandBases.h"

class ToxPrintTestFromEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxPrintTestFromEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override;
};
