// The second test module, which needs the first: its class derives from the first's.

#include "server/tests/workspace/modules/WsBase.h"

class TWsTool : public TWsBase {
    OX_CLASS(TWsTool, TWsBase);

public:
    std::string Greeting() const override { return TWsBase::Greeting() + " and tool"; }
};

OX_REGISTER_CLASS(TWsTool);
