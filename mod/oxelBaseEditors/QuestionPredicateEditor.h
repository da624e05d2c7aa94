#pragma once
// The editors of search conditions: one borderless form per predicate class, looked up by the
// EditorClass of the predicate's class in catQuestionPredicate, shown in the search request
// dialog. An editor writes into the predicate it was given only on Commit, and only while
// IsValid holds.

#include <QWidget>
#include <memory>

#include "tech/ClassReg/ClassRegistry.h"

class ToxTest;
class TQuestionPredicate;

class TQuestionPredicateEditorForm : public QWidget, public TObject {
    Q_OBJECT
    OX_CLASS(TQuestionPredicateEditorForm, TObject);

public:
    // predicate: written by Commit (not owned); test: the context some conditions show.
    TQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);

    // Writes the controls into the predicate; an invalid editor is an internal error.
    virtual void Commit();
    virtual bool IsValid() const { return true; }

    TQuestionPredicate& Predicate() const { return *predicate_; }
    ToxTest& Test() const { return *test_; }

    // A new editor of the class the predicate's class names, refused with the registry's
    // lookup error when it names no predicate editor.
    static std::unique_ptr<TQuestionPredicateEditorForm>
    CreateEditorFor(TQuestionPredicate& predicate, ToxTest& test);

signals:
    // The user changed a control; the validity may have changed with it.
    void Edited();

private:
    TQuestionPredicate* predicate_;
    ToxTest* test_;
};

using TPredicateEditorFactory =
    std::unique_ptr<TQuestionPredicateEditorForm> (*)(TQuestionPredicate& predicate, ToxTest& test);
void RegisterPredicateEditorFactory(const TMetaClass& cls, TPredicateEditorFactory factory);

template <class T>
class TPredicateEditorRegistrar : public TModuleInitStep {
public:
    explicit TPredicateEditorRegistrar(const TModuleResources& module)
        : TModuleInitStep([&module] {
              RegisterPredicateEditorFactory(T::StaticClass(), [](TQuestionPredicate& p,
                                                                  ToxTest& t) {
                  return std::unique_ptr<TQuestionPredicateEditorForm>(std::make_unique<T>(p, t));
              });
              ClassRegistry().RegisterClass(T::StaticClass(), module);
          })
    {
        static_assert(std::is_base_of_v<TQuestionPredicateEditorForm, T>);
        static_assert(std::is_same_v<typename T::ThisClass, T>,
                      "the class needs its own OX_CLASS line");
    }
};

// At namespace scope in the editor's source: registers the class with its constructor.
#define OX_REGISTER_PREDICATE_EDITOR(T)                                                            \
    static const ::TPredicateEditorRegistrar<T> oxPredicateEditorRegistrar_##T                     \
    {                                                                                              \
        ::ThisModuleResources()                                                                    \
    }
