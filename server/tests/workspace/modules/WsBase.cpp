// The first test module: a class that the second module's class derives from.

#include "server/tests/workspace/modules/WsBase.h"

OX_REGISTER_CLASS(TWsBase);

std::string TWsBase::Greeting() const
{
    return "base";
}
