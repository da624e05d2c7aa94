#pragma once
// The kernel's six managers. Their commands and operations come with their channels; until
// then a manager is the bare subserver.

#include "kernel/AccountManager.h"
#include "kernel/ServiceManager.h"
#include "kernel/StorageManager.h"
#include "kernel/Subserver.h"
#include "kernel/TaskManager.h"
#include "kernel/VFSManager.h"

class TKernelHelper : public TSubserver {
public:
    using TSubserver::TSubserver;
};
