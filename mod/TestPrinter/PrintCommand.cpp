/*
 * Prints the test open in the editor: DoExecute takes the saved profile collection for the test's
 * ID, pairs it with the test in a document for PrintTest, and quietly stops when the collection is
 * null.
 */
#include "mod/TestPrinter/PrintCommand.h"

#include "mod/TestPrinter/TestPrinter.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(ToxPrintTestFromEditorCommand);

void ToxPrintTestFromEditorCommand::DoExecute(ToxTestEditorCommandContext& context)
{
    ToxTest& test = context.Test;
    const std::unique_ptr<ToxTestProfileCollection> profiles = GetSavedProfileCollection(test.ID);
    if (profiles == nullptr)
        return;
    const ToxTestDocument document(test, *profiles);
    PrintTest(document);
}
