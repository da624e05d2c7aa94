#pragma once
// The class of the first test module that the kernel publishes to the workspace tests.

#include <string>

#include "tech/ClassReg/ClassRegistry.h"

class TWsBase : public TObject {
    OX_CLASS(TWsBase, TObject);

public:
    virtual std::string Greeting() const;
};
