/*
 * Finds and builds the viewer for a question, and hosts it inside a window. The question's kind
 * gives a class name, the class registry turns that into a class, and a separate table gives the
 * factory that takes the question. The host holds either a viewer or an error label, and Clear
 * removes whichever is there before the next one. Shown runs once per viewer, from SetQuestion if
 * the host is visible by then, otherwise from the host's show event.
 */
#include "mod/oxelBaseUi/QuestionForm.h"

#include <QLabel>
#include <QVBoxLayout>

#include "mod/oxelBase/Question.h"
#include "tech/ClassReg/ClassFactories.h"
#include "tech/core/Exceptions.h"

OX_REGISTER_CLASS(TQuestionForm);

namespace {

TClassFactories<TQuestionFormFactory>& Factories()
{
    // Built on first use, so registrations made during module start-up find it ready whatever
    // order they run in.
    static TClassFactories<TQuestionFormFactory> factories;
    return factories;
}

}  // namespace

TQuestionForm::TQuestionForm(TQuestion& question)
    : QWidget(nullptr, Qt::FramelessWindowHint), question_(&question)
{
    setObjectName("QuestionForm");
    resize(393, 196);
    setAutoFillBackground(true);  // the button-face colour of the palette
    setBackgroundRole(QPalette::Button);
}

std::unique_ptr<TQuestionForm> TQuestionForm::CreateMatchingForQuestion(TQuestion& question)
{
    const std::string name = TQuestion::GetViewerFormClassName(question.ClassType());
    const TMetaClass& cls = ClassRegistry().QueryClass(name, TQuestionForm::StaticClass());
    const TQuestionFormFactory factory = FindQuestionFormFactory(cls);
    // A class registered as a form without its factory passes the base class check above and ends
    // here.
    if (!factory)
        throw EAssertionFailed(
            Format("Class \"%s\" is not registered as a question form.", name.c_str()));
    return factory(question);
}

void RegisterQuestionFormFactory(const TMetaClass& cls, TQuestionFormFactory factory)
{
    Factories().Register(cls, factory);
}

TQuestionFormFactory FindQuestionFormFactory(const TMetaClass& cls)
{
    return Factories().Find(cls);
}

// ---- embedding

TQuestionViewHost::TQuestionViewHost(QWidget* parent) : QWidget(parent)
{
    setObjectName("QuestionViewHost");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TQuestionViewHost::Clear()
{
    delete form_;
    form_ = nullptr;
    delete error_;
    error_ = nullptr;
    shownPending_ = false;
}

void TQuestionViewHost::SetQuestion(TQuestion* question, bool readOnly)
{
    // Comes first, so the old viewer is gone before the new one is built, and a null question
    // leaves the host empty.
    Clear();
    if (!question)
        return;
    // Until release below, the pointer frees the form if SetReadOnly throws.
    std::unique_ptr<TQuestionForm> form;
    try {
        form = TQuestionForm::CreateMatchingForQuestion(*question);
        form->SetReadOnly(readOnly);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    form->setWindowFlags(Qt::Widget);  // embedded, no longer a window of its own
    layout()->addWidget(form.get());
    form_ = form.release();  // the host owns it as a child from here
    form_->show();
    shownPending_ = true;
    if (isVisible())
        CallShown();
}

void TQuestionViewHost::ShowError(const std::string& text)
{
    // The window around goes on; the respondent sees why this question cannot be shown.
    error_ = new QLabel(QString::fromStdString(text), this);
    error_->setObjectName("lblViewError");
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    layout()->addWidget(error_);
    error_->show();
}

void TQuestionViewHost::CallShown()
{
    // Reset before the call, so a further show event during or after Shown does not repeat it.
    shownPending_ = false;
    try {
        form_->Shown();
    } catch (const std::exception& e) {
        // Deletes the failed viewer, so Form() returns null while the message is shown.
        Clear();
        ShowError(e.what());
    }
}

std::string TQuestionViewHost::Error() const
{
    return error_ ? error_->text().toStdString() : std::string();
}

void TQuestionViewHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A host that is hidden and shown again gets another event; the flag keeps Shown from running
    // twice for one viewer.
    if (form_ && shownPending_)
        CallShown();
}
