#pragma once
// Subclasses of model classes that the kvz format has no word for: a subclass never passes for
// its parent.

#include "mod/oxelBase/Evaluation.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TextPatterns.h"
#include "mod/paper/Paper.h"

class TKvzOtherQuestion : public TTestQuestion {
    OX_CLASS(TKvzOtherQuestion, TTestQuestion);
};

class TKvzOtherObject : public TTPO {
    OX_CLASS(TKvzOtherObject, TTPO);
};

class ToxmodKvzOther : public ToxmodShuffle {
    OX_CLASS(ToxmodKvzOther, ToxmodShuffle);
};

class TevmKvzOther : public TevmLax {
    OX_CLASS(TevmKvzOther, TevmLax);
};

class TKvzOtherPattern : public TBasicTextPattern {
    OX_CLASS(TKvzOtherPattern, TBasicTextPattern);
};
