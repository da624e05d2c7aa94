/*
 * Makes and embeds the editor that belongs to a question's kind. CreateForQuestion goes from the
 * kind's editor class name to the registered class and on to its factory, which must have been
 * registered beforehand. TQuestionEditorHost then takes ownership of the form, or puts the
 * failure's message in its place, and drops either one before the next question is set.
 */
#include "mod/oxelBaseEditors/QuestionEditor.h"

#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

#include "tech/ClassReg/ClassFactories.h"
#include "tech/core/Exceptions.h"

OX_REGISTER_CLASS(TQuestionEditorForm);

namespace {

TClassFactories<TQuestionEditorFactory>& EditorFactories()
{
    // Built on the first call, so a registration never reaches a table that does not exist yet.
    static TClassFactories<TQuestionEditorFactory> factories;
    return factories;
}

}  // namespace

TQuestionEditorForm::TQuestionEditorForm(TQuestion& question)
    : QWidget(nullptr, Qt::FramelessWindowHint), question_(&question)
{
    setObjectName("QuestionEditorForm");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName("ToolBar");
    toolBar_->setIconSize(QSize(16, 16));
    layout->addWidget(toolBar_);
    body_ = new QWidget(this);
    body_->setObjectName("pnlBody");
    layout->addWidget(body_, 1);
}

bool TQuestionEditorForm::ShowMarker(const TQuestionMarker& /*marker*/)
{
    return false;
}

void TQuestionEditorForm::OnNotify(TObject& /*root*/)
{
    if (OnChange)
        OnChange(*this);
}

std::unique_ptr<TQuestionEditorForm> TQuestionEditorForm::CreateForQuestion(TQuestion& question)
{
    const std::string name = TQuestion::GetEditorFormClassName(question.ClassType());
    const TMetaClass& cls = ClassRegistry().QueryClass(name, TQuestionEditorForm::StaticClass());
    const TQuestionEditorFactory factory = FindQuestionEditorFactory(cls);
    // QueryClass has checked that the class is known and is a question editor; the factory is a
    // second registration, so it is tested separately.
    if (!factory)
        throw EAssertionFailed(
            Format("Class \"%s\" is not registered as a question editor.", name.c_str()));
    return factory(question);
}

bool TQuestionEditorForm::EditorExists(const TMetaClass& kind)
{
    const std::string name = TQuestion::GetEditorFormClassName(kind);
    // Looks no further than the name and the registry; whether the class is a question editor with
    // a factory shows in CreateForQuestion.
    return !name.empty() && ClassRegistry().ClassExists(name);
}

void RegisterQuestionEditorFactory(const TMetaClass& cls, TQuestionEditorFactory factory)
{
    EditorFactories().Register(cls, factory);
}

TQuestionEditorFactory FindQuestionEditorFactory(const TMetaClass& cls)
{
    return EditorFactories().Find(cls);
}

// ---- embedding

TQuestionEditorHost::TQuestionEditorHost(QWidget* parent) : QWidget(parent)
{
    setObjectName("QuestionEditorHost");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TQuestionEditorHost::Clear()
{
    delete form_;
    form_ = nullptr;
    delete error_;
    error_ = nullptr;
    question_ = nullptr;
}

void TQuestionEditorHost::ShowError(const std::string& message)
{
    error_ = new QLabel(QString::fromStdString(message), this);
    error_->setObjectName("lblEditorError");
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    layout()->addWidget(error_);
    error_->show();
}

void TQuestionEditorHost::SetQuestion(TQuestion* question,
                                      std::function<void(TQuestionEditorForm&)> onChange)
{
    Clear();
    if (!question)
        return;
    // Set before the editor is made and kept when that fails, so Question can be set while Form is
    // null and Error has the text.
    question_ = question;
    std::unique_ptr<TQuestionEditorForm> form;
    try {
        form = TQuestionEditorForm::CreateForQuestion(*question);
        form->OnChange = std::move(onChange);
        form->setWindowFlags(Qt::Widget);  // embedded, no longer a window of its own
        // The layout makes the host the parent while form still holds the pointer; if a later step
        // throws, deleting the form also takes it out of the host.
        layout()->addWidget(form.get());
        form->show();
        form->Shown();
    } catch (const std::exception& e) {
        // The window goes on; the author sees why this question has no editor.
        form.reset();
        ShowError(e.what());
        return;
    }
    form_ = form.release();  // the host owns it as a child from here
}

std::string TQuestionEditorHost::Error() const
{
    return error_ ? error_->text().toStdString() : std::string();
}
