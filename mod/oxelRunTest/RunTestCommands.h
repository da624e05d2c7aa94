#pragma once
// "Выполнить..." in the navigator and "Выполнить" in the test editor: the teacher takes the
// test without a server, under a profile chosen from the test's stored ones.

#include <memory>

#include "mod/oxelBase/CommandBases.h"

class ToxTest;

// The stored profiles, the dialog "Выполнить тест", then the student's window on a local
// session, which takes test over; test stays the caller's when nothing ran.
void RunTestLocally(std::unique_ptr<ToxTest>& test);

class ToxRunTestCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxRunTestCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override;
};

class ToxRunTestFromEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxRunTestFromEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override;
};
