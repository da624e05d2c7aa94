#pragma once
// The base of the forms that edit one question in place, one editor class per question kind.
// The test editor does not know the kinds: it asks for the editor the question's kind names
// (EditorClass in its class descriptor), embeds it and talks to it through Shown, ShowMarker
// and the change notice. The editor works on the live question, which stays the test's.
// Editors register with OX_REGISTER_QUESTION_EDITOR.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "mod/oxelBase/Question.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ClassReg/MetaClass.h"
#include "tech/bag/Versioned.h"

class QLabel;
class QToolBar;
class TQuestionMarker;

class TQuestionEditorForm : public QWidget, public TObject, public IOnNotify {
    Q_OBJECT
    OX_CLASS(TQuestionEditorForm, TObject);

public:
    // The borderless form with its tool bar at the top; kinds add their controls below it.
    explicit TQuestionEditorForm(TQuestion& question);

    TQuestion& Question() const { return *question_; }
    QToolBar& ToolBar() const { return *toolBar_; }

    // Called once the host has embedded and shown the form; kinds build what depends on the
    // question's answers here.
    virtual void Shown() {}
    // Brings into view what the marker points at; true when something was shown. No marker is
    // known at this level.
    virtual bool ShowMarker(const TQuestionMarker& marker);
    // Gives the focus to where the user types first in a new question.
    virtual void FocusFirstField() { setFocus(); }

    // Set by the host; called with the form whenever the editor changed the question.
    std::function<void(TQuestionEditorForm&)> OnChange;
    // Fires OnChange; editors observing the question's parts register this form.
    void OnNotify(TObject& root) override;

    // A new editor of the class the question's kind names, checked to be a question editor
    // before anything is built; "Can't find class "%s"." or "Can't convert class "%s" to "%s"."
    // otherwise.
    static std::unique_ptr<TQuestionEditorForm> CreateForQuestion(TQuestion& question);
    // The kind names an editor class that is registered.
    static bool EditorExists(const TMetaClass& kind);

protected:
    QWidget& Body() const { return *body_; }  // where the kind's controls go

private:
    TQuestion* question_;
    QToolBar* toolBar_;
    QWidget* body_;
};

// ---- editor classes

using TQuestionEditorFactory = std::unique_ptr<TQuestionEditorForm> (*)(TQuestion& question);
void RegisterQuestionEditorFactory(const TMetaClass& cls, TQuestionEditorFactory factory);
TQuestionEditorFactory FindQuestionEditorFactory(const TMetaClass& cls);

template <class T>
class TQuestionEditorRegistrar : public TModuleInitStep {
public:
    explicit TQuestionEditorRegistrar(const TModuleResources& module)
        : TModuleInitStep([&module] {
              RegisterQuestionEditorFactory(T::StaticClass(), [](TQuestion& question) {
                  return std::unique_ptr<TQuestionEditorForm>(std::make_unique<T>(question));
              });
              ClassRegistry().RegisterClass(T::StaticClass(), module);
          })
    {
        static_assert(std::is_base_of_v<TQuestionEditorForm, T>);
        static_assert(std::is_same_v<typename T::ThisClass, T>,
                      "the class needs its own OX_CLASS line");
    }
};

// At namespace scope in the editor's source: registers the class under its registry name with
// its constructor, when the module's init function runs.
#define OX_REGISTER_QUESTION_EDITOR(T)                                                             \
    static const ::TQuestionEditorRegistrar<T> oxQuestionEditorRegistrar_##T                       \
    {                                                                                              \
        ::ThisModuleResources()                                                                    \
    }

// ---- embedding

// The design area of the test editor: it holds the editor of one question, or the message of
// the error that kept it from being made.
class TQuestionEditorHost : public QWidget {
    Q_OBJECT

public:
    explicit TQuestionEditorHost(QWidget* parent = nullptr);

    // Replaces the shown editor by one for question (null: none); onChange goes to the new
    // editor. An editor that cannot be made or shown leaves its error's message in its place.
    void SetQuestion(TQuestion* question,
                     std::function<void(TQuestionEditorForm&)> onChange = nullptr);
    TQuestion* Question() const { return question_; }
    TQuestionEditorForm* Form() const { return form_; }
    std::string Error() const;  // empty while there is none

private:
    void Clear();
    void ShowError(const std::string& message);

    TQuestion* question_ = nullptr;
    TQuestionEditorForm* form_ = nullptr;  // owned as a child widget
    QLabel* error_ = nullptr;              // owned as a child widget
};
