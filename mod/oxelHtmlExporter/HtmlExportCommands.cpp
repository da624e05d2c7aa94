/*
 * Both commands hand a page exporter to the shared export controller, the navigator's with its
 * catalog and the editor's with its single test; the exporter lives on the stack for that call.
 */
#include "mod/oxelHtmlExporter/HtmlExportCommands.h"

#include "mod/oxelHtmlExporter/HtmlExporter.h"
#include "mod/oxelProfilesUi/TestExportController.h"
#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(ToxExportTestToHtmlCommand);
OX_REGISTER_CLASS(ToxExportTestToHtmlFromEditorCommand);

void ToxExportTestToHtmlCommand::DoExecute(ToxNavigatorCommandContext& context)
{
    THtmlTestExporter exporter;
    TTestExportController::Run(*context.Catalog, exporter);
}

void ToxExportTestToHtmlFromEditorCommand::DoExecute(ToxTestEditorCommandContext& context)
{
    THtmlTestExporter exporter;
    TTestExportController::RunSingle(context.Test, exporter, nullptr);
}
