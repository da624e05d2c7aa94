/*
 * Keeps the state common to modifier editors and enforces its order: editability first, then the
 * modifier, a single time.
 */
#include "mod/oxelVisual/ModifierEditorForm.h"

#include "tech/core/Exceptions.h"

OX_REGISTER_CLASS(TModifierEditorForm);

TModifierEditorForm::TModifierEditorForm() : QWidget(nullptr, Qt::FramelessWindowHint)
{
    setObjectName("ModifierEditorForm");
}

std::unique_ptr<TModifierEditorForm> TModifierEditorForm::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<TModifierEditorForm>(name);
}

void TModifierEditorForm::SetEditable(bool value)
{
    OX_ASSERT(modifier_ == nullptr);
    editable_ = value;
}

void TModifierEditorForm::SetModifier(ToxModifier& modifier)
{
    OX_ASSERT(modifier_ == nullptr);
    // Stored before Init runs, because the overrides read the modifier through Modifier().
    modifier_ = &modifier;
    Init();
}
