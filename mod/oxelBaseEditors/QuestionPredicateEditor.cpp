/*
 * Finds and builds the editor for a search condition. CreateEditorFor reads the editor's class
 * name from the descriptor of the predicate's class, has the registry resolve it, and calls the
 * factory stored for that class, so the factory must be registered before the editor is asked for.
 */
#include "mod/oxelBaseEditors/QuestionPredicateEditor.h"

#include "mod/oxelBase/QuestionPredicates.h"
#include "tech/ClassReg/ClassFactories.h"
#include "tech/core/Exceptions.h"

OX_REGISTER_CLASS(TQuestionPredicateEditorForm);

namespace {

TClassFactories<TPredicateEditorFactory>& PredicateEditorFactories()
{
    static TClassFactories<TPredicateEditorFactory> factories;
    return factories;
}

}  // namespace

void RegisterPredicateEditorFactory(const TMetaClass& cls, TPredicateEditorFactory factory)
{
    PredicateEditorFactories().Register(cls, factory);
}

TQuestionPredicateEditorForm::TQuestionPredicateEditorForm(TQuestionPredicate& predicate,
                                                           ToxTest& test)
    : QWidget(nullptr, Qt::FramelessWindowHint), predicate_(&predicate), test_(&test)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

void TQuestionPredicateEditorForm::Commit()
{
    // Writes nothing itself, as there are no controls at this level. IsValid is virtual, so the
    // check uses the derived editor's rule.
    OX_ASSERT(IsValid());
}

std::unique_ptr<TQuestionPredicateEditorForm>
TQuestionPredicateEditorForm::CreateEditorFor(TQuestionPredicate& predicate, ToxTest& test)
{
    const std::string name = ClassRegistry()
                                 .GetClassDescriptor(predicate.ClassType())
                                 .FindCategory(kQuestionPredicateCategory)
                                 .ValueOf("EditorClass");
    const TMetaClass& cls =
        ClassRegistry().QueryClass(name, TQuestionPredicateEditorForm::StaticClass());
    const TPredicateEditorFactory factory = PredicateEditorFactories().Find(cls);
    // Being a registered editor class does not bring a factory with it, so the lack of one gets
    // its own error before the call through the pointer.
    if (!factory)
        throw EAssertionFailed(
            Format("Class \"%s\" is not registered as a condition editor.", name.c_str()));
    return factory(predicate, test);
}
