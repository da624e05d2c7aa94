#pragma once
// The kernel's six managers.

#include "kernel/AccountManager.h"
#include "kernel/KernelHelper.h"
#include "kernel/ServiceManager.h"
#include "kernel/StorageManager.h"
#include "kernel/Subserver.h"
#include "kernel/TaskManager.h"
#include "kernel/VFSManager.h"
