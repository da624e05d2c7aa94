#pragma once
// Stand-ins for the registered navigator commands: each records that it ran and what it got.

#include <functional>
#include <string>
#include <vector>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelTools/NavigatorCommands.h"

struct TCommandRecord {
    static inline std::vector<std::string> Ran;  // "name:id,id"
    // Runs inside the next command, then is cleared.
    static inline std::function<void(ToxNavigatorCommandContext&)> Next;
};

// The captions of the menu plan: "-" for a separator, "*" before the default item.
std::vector<std::string> MenuCaptions(const std::vector<TMenuEntry>& plan,
                                      const std::vector<TNavigatorCommandInfo>& commands);
