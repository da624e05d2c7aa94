// A module library that the loading tests load at run time: its init function registers
// TModuleFirst, then fails on TModuleSecond, whose descriptor the library lacks.

#include "tech/ClassReg/ClassRegistry.h"

class TModuleFirst : public TObject {
    OX_CLASS(TModuleFirst, TObject);
};

class TModuleSecond : public TObject {
    OX_CLASS(TModuleSecond, TObject);
};

OX_REGISTER_CLASS(TModuleFirst);
OX_REGISTER_CLASS(TModuleSecond);
