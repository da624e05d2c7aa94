#pragma once
// "Экспортировать в HTML..." of the navigator (the selected tests through the export
// controller) and "Экспортировать в HTML" of the test editor (its own test with the profiles
// stored with it). Registered as "oxExportTestToHtmlCommand" and
// "oxExportTestToHtmlFromEditorCommand".

#include "mod/oxelBase/CommandBases.h"

class ToxExportTestToHtmlCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxExportTestToHtmlCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override;
};

class ToxExportTestToHtmlFromEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxExportTestToHtmlFromEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override;
};
