#pragma once
// The navigator's "Открыть профиль..." on a stored work: the profile the work ran under, shown
// read-only in the profile dialog. Registered as "oxViewArchivedProfileCommand".

#include "mod/oxelBase/CommandBases.h"

class ToxViewArchivedProfileCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxViewArchivedProfileCommand, ToxNavigatorCommand);

protected:
    // Loads the one work of the context's catalog from the installed store and shows its
    // profile; a failure to load reaches the caller.
    void DoExecute(ToxNavigatorCommandContext& context) override;
};
