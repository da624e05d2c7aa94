/*
 * Registers the probe question and its state with the class registry.
 */
#include "mod/oxelScript/tests/ScriptProbeQuestion.h"

#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(TScriptProbeQuestionState);
OX_REGISTER_CLASS(TScriptProbeQuestion);
