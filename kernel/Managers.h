#pragma once
// The kernel's six managers. Their commands and operations come with their channels; until
// then each is the bare subserver.

#include "kernel/Subserver.h"

class TStorageManager : public TSubserver {
public:
    using TSubserver::TSubserver;
};

class TAccountManager : public TSubserver {
public:
    using TSubserver::TSubserver;
};

class TServiceManager : public TSubserver {
public:
    using TSubserver::TSubserver;
};

class TTaskManager : public TSubserver {
public:
    using TSubserver::TSubserver;
};

class TVFSManager : public TSubserver {
public:
    using TSubserver::TSubserver;
};

class TKernelHelper : public TSubserver {
public:
    using TSubserver::TSubserver;
};
