#pragma once
// The base of the forms that show one question to a respondent, one viewer class per question
// kind. A window that shows questions does not know the kinds: it asks for the form matching
// a question (the kind's ViewerClass in its class descriptor), embeds it and talks to it
// through SetReadOnly and Shown. Viewers register with OX_REGISTER_QUESTION_FORM.

#include <QWidget>
#include <memory>
#include <string>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ClassReg/MetaClass.h"

class QLabel;
class TQuestion;

class TQuestionForm : public QWidget, public TObject {
    Q_OBJECT
    OX_CLASS(TQuestionForm, TObject);

public:
    // Builds the (borderless, 393 x 196) form for question, which stays the caller's and must
    // outlive the form. A viewer reads the question in its own constructor.
    explicit TQuestionForm(TQuestion& question);

    // A new viewer of the class the question's kind names (registry name, checked to be a
    // question form before anything is built); the caller owns it. "Can't find class "%s"."
    // for a name nobody registered, "Can't convert class "%s" to "%s"." for a class that is
    // not a question form.
    static std::unique_ptr<TQuestionForm> CreateMatchingForQuestion(TQuestion& question);

    TQuestion& Question() const { return *question_; }
    bool ReadOnly() const { return readOnly_; }
    // Viewers override it to stop taking input (a finished or reviewed answer).
    virtual void SetReadOnly(bool value) { readOnly_ = value; }
    // Called by the window once the form is visible: viewers set focus or lay out here.
    virtual void Shown() {}

private:
    TQuestion* question_;
    bool readOnly_ = false;
};

// ---- viewer classes

// The constructor with its question, which the registry cannot hold.
using TQuestionFormFactory = std::unique_ptr<TQuestionForm> (*)(TQuestion& question);
void RegisterQuestionFormFactory(const TMetaClass& cls, TQuestionFormFactory factory);
TQuestionFormFactory FindQuestionFormFactory(const TMetaClass& cls);

template <class T>
class TQuestionFormRegistrar : public TModuleInitStep {
public:
    explicit TQuestionFormRegistrar(const TModuleResources& module)
        : TModuleInitStep([&module] {
              RegisterQuestionFormFactory(T::StaticClass(), [](TQuestion& question) {
                  return std::unique_ptr<TQuestionForm>(std::make_unique<T>(question));
              });
              ClassRegistry().RegisterClass(T::StaticClass(), module);
          })
    {
        static_assert(std::is_base_of_v<TQuestionForm, T>);
        static_assert(std::is_same_v<typename T::ThisClass, T>,
                      "the class needs its own OX_CLASS line");
    }
};

// At namespace scope in the viewer's source: registers the class under its registry name
// with its constructor, when the module's init function runs.
#define OX_REGISTER_QUESTION_FORM(T)                                                               \
    static const ::TQuestionFormRegistrar<T> oxQuestionFormRegistrar_##T                           \
    {                                                                                              \
        ::ThisModuleResources()                                                                    \
    }

// ---- embedding

// The place in a window where one question's viewer goes: it finds the viewer for each
// question it is given, embeds it filling the host, and calls Shown once it is visible.
class TQuestionViewHost : public QWidget {
    Q_OBJECT

public:
    explicit TQuestionViewHost(QWidget* parent = nullptr);

    // Replaces the shown viewer by one for question (null: none). A viewer that cannot be made
    // (no viewer for the kind, a question or answer the viewer cannot show) or that fails in
    // its Shown leaves the host showing the error's message in its place.
    void SetQuestion(TQuestion* question, bool readOnly = false);
    TQuestionForm* Form() const { return form_; }
    // The message shown in place of the viewer; empty while there is none.
    std::string Error() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Clear();
    void ShowError(const std::string& text);
    // The viewer's Shown; a failure there replaces the viewer by its message.
    void CallShown();

    TQuestionForm* form_ = nullptr;  // owned as a child widget
    QLabel* error_ = nullptr;        // owned as a child widget
    bool shownPending_ = false;      // Shown is due once the host is visible
};
