#pragma once
// Classes registered by the registry tests; Constructed counts every instance made.

#include <atomic>

#include "tech/ClassReg/ClassRegistry.h"

struct TestCounters {
    static inline std::atomic<int> Constructed{0};
};

class TTestBase : public TObject {
    OX_CLASS(TTestBase, TObject);

public:
    TTestBase() { ++TestCounters::Constructed; }
};

class TAlpha : public TTestBase {
    OX_CLASS(TAlpha, TTestBase);
};

class TBeta : public TAlpha {
    OX_CLASS(TBeta, TAlpha);
};

class TGamma : public TObject {
    OX_CLASS(TGamma, TObject);

public:
    TGamma() { ++TestCounters::Constructed; }
};

class TAbstractThing : public TTestBase {
    OX_CLASS(TAbstractThing, TTestBase);

public:
    virtual void Run() = 0;
};

// Registered on demand by the provider tests, never by OX_REGISTER_CLASS.
class TLazy : public TTestBase {
    OX_CLASS(TLazy, TTestBase);
};

// Forgot its own OX_CLASS line: reports its parent's class.
class TForgetful : public TAlpha {};
