#pragma once
// The base of the forms that edit one modifier inside the modifier list editor. A modifier's
// kind names its editor (EditorClass in its class descriptor); the list editor creates it by
// that name, embeds it, and talks to it only through SetEditable, SetModifier and Commit.
// Editors register with OX_REGISTER_CLASS under their registry names.

#include <QWidget>
#include <memory>
#include <string_view>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ClassReg/MetaClass.h"

class ToxModifier;
class TQuestion;

class TModifierEditorForm : public QWidget, public TObject {
    Q_OBJECT
    OX_CLASS(TModifierEditorForm, TObject);

public:
    TModifierEditorForm();

    // A new editor of the class registered under name, checked to be a modifier editor before
    // it is built ("Can't find class "%s"." or "Can't convert class "%s" to "%s"."). The caller
    // owns it.
    static std::unique_ptr<TModifierEditorForm> CreateInstanceOf(std::string_view name);

    // Only before SetModifier.
    void SetEditable(bool value);
    bool Editable() const { return editable_; }
    // Once: the modifier to edit (not owned); fills the controls (Init).
    void SetModifier(ToxModifier& modifier);
    ToxModifier* Modifier() const { return modifier_; }
    // The question whose own modifiers are edited; null for a test's, a section's or a
    // profile's list. Not owned.
    void SetQuestion(TQuestion* question) { question_ = question; }
    TQuestion* Question() const { return question_; }

    // Writes the controls into the modifier; raises to refuse what was typed. Editors call
    // the inherited Init and Commit first.
    virtual void Commit() {}

protected:
    virtual void Init() {}

private:
    ToxModifier* modifier_ = nullptr;
    TQuestion* question_ = nullptr;
    bool editable_ = true;
};
