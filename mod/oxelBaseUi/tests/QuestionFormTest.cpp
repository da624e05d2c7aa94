#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Stands in for the multiple-choice viewer: reads the question in its constructor.
class TTestQuestionForm : public TQuestionForm {
    Q_OBJECT
    OX_CLASS(TTestQuestionForm, TQuestionForm);

public:
    // The label and layout are children of the form and go with it. Alive is raised last, once
    // construction has succeeded, and matches the decrement in the destructor.
    explicit TTestQuestionForm(TQuestion& question) : TQuestionForm(question)
    {
        auto* layout = new QVBoxLayout(this);
        text_ = new QLabel(QString::fromStdString(question.GetText()), this);
        text_->setObjectName("lblText");
        layout->addWidget(text_);
        ++Alive;
    }
    ~TTestQuestionForm() override { --Alive; }

    void SetReadOnly(bool value) override
    {
        TQuestionForm::SetReadOnly(value);
        text_->setEnabled(!value);
    }
    // Counts the call and records visibility before it may throw, so a failing call is recorded
    // too.
    void Shown() override
    {
        ++ShownCalls;
        WasVisibleWhenShown = isVisible();
        if (FailShown)
            throw Exception("Не удалось показать вопрос.");
    }

    int ShownCalls = 0;
    bool WasVisibleWhenShown = false;
    static inline int Alive = 0;
    static inline bool FailShown = false;

private:
    QLabel* text_;
};

// Derives from TObject, not from TQuestionForm: the registry finds it by name, but the conversion
// to a question form is refused.
class TSequenceQuestionForm : public TObject {
    OX_CLASS(TSequenceQuestionForm, TObject);
};

OX_REGISTER_QUESTION_FORM(TTestQuestionForm);
// Registered as a plain class; the form macro would reject it at compile time, since it requires a
// TQuestionForm.
OX_REGISTER_CLASS(TSequenceQuestionForm);

// Creates a question by its kind name. The text is set only on paper questions; for another kind
// it is ignored.
std::unique_ptr<TQuestion> Question(const char* kind, const std::string& text)
{
    std::unique_ptr<TQuestion> q = TQuestion::CreateInstanceOf(kind);
    if (auto* paper = dynamic_cast<TPaperQuestion*>(q.get()))
        paper->GetQuestion().SetText(text);
    return q;
}

class QuestionFormTest : public TUiTest {};

}  // namespace

TEST_F(QuestionFormTest, ViewerOfTheKindIsFoundByItsRegistryName)
{
    std::unique_ptr<TQuestion> q = Question("TestQuestion", "Сколько будет 2 + 2?");
    std::unique_ptr<TQuestionForm> form = TQuestionForm::CreateMatchingForQuestion(*q);
    auto* viewer = dynamic_cast<TTestQuestionForm*>(form.get());
    ASSERT_NE(viewer, nullptr);
    // The viewer refers to the caller's question itself, not to a copy.
    EXPECT_EQ(&viewer->Question(), q.get());
    EXPECT_FALSE(viewer->ReadOnly());
    EXPECT_EQ(viewer->findChild<QLabel*>("lblText")->text().toStdString(), "Сколько будет 2 + 2?");
    EXPECT_EQ(viewer->size(), QSize(393, 196));
    EXPECT_TRUE(viewer->windowFlags() & Qt::FramelessWindowHint);
    form.reset();
    EXPECT_EQ(TTestQuestionForm::Alive, 0);
}

TEST_F(QuestionFormTest, KindsWithoutAUsableViewerAreRefusedWithTheRegistryMessage)
{
    // The two ways a lookup fails: no class under the wanted name, and a class of that name which
    // is not a form.
    struct {
        const char* Kind;
        const char* Message;
    } cases[] = {
        {"SimpleQuestion", "Can't find class \"SimpleQuestionForm\"."},
        {"SequenceQuestion", "Can't convert class \"SequenceQuestionForm\" to \"QuestionForm\"."},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TQuestion> q = Question(c.Kind, "x");
        EXPECT_EQ(MessageOf([&] { TQuestionForm::CreateMatchingForQuestion(*q); }), c.Message)
            << c.Kind;
    }
}

TEST_F(QuestionFormTest, WindowEmbedsTheViewerAndReplacesIt)
{
    std::unique_ptr<TQuestion> first = Question("TestQuestion", "Первый вопрос");
    std::unique_ptr<TQuestion> second = Question("TestQuestion", "Второй вопрос");
    // Declared after the two questions and so destroyed before them, because an embedded viewer
    // keeps a pointer to its question.
    QWidget window;
    window.resize(500, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* host = new TQuestionViewHost(&window);
    layout->addWidget(host);

    host->SetQuestion(first.get(), true);  // not visible yet: Shown waits for the window
    auto* viewer = dynamic_cast<TTestQuestionForm*>(host->Form());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->ShownCalls, 0);
    EXPECT_TRUE(viewer->ReadOnly());
    window.show();
    EXPECT_EQ(viewer->ShownCalls, 1);
    EXPECT_TRUE(viewer->WasVisibleWhenShown);
    EXPECT_EQ(viewer->parentWidget(), host);
    // The form is built as a frameless window; embedding must have cleared that, or it would float
    // apart from the host.
    EXPECT_FALSE(viewer->isWindow());
    EXPECT_EQ(viewer->window(), &window);
    SaveScreenshot(window, "question-view-host");

    host->SetQuestion(second.get());
    EXPECT_EQ(TTestQuestionForm::Alive, 1);  // the first viewer is gone
    viewer = dynamic_cast<TTestQuestionForm*>(host->Form());
    ASSERT_NE(viewer, nullptr);
    // The host is visible already, so Shown ran inside SetQuestion. The count belongs to the new
    // viewer and starts from 0.
    EXPECT_EQ(viewer->ShownCalls, 1);
    EXPECT_FALSE(viewer->ReadOnly());
    EXPECT_EQ(viewer->findChild<QLabel*>("lblText")->text().toStdString(), "Второй вопрос");

    // A kind without a viewer: the host shows why in its place.
    std::unique_ptr<TQuestion> free = Question("SimpleQuestion", "x");
    host->SetQuestion(free.get());
    EXPECT_EQ(host->Form(), nullptr);
    // The old viewer is removed even though no new one could be made.
    EXPECT_EQ(TTestQuestionForm::Alive, 0);
    EXPECT_EQ(host->Error(), "Can't find class \"SimpleQuestionForm\".");
    auto* error = host->findChild<QLabel*>("lblViewError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->textFormat(), Qt::PlainText);

    // The next question replaces the message by its viewer.
    host->SetQuestion(first.get());
    EXPECT_EQ(host->Error(), "");
    // The label is deleted, not just hidden, so a search of the children no longer finds it.
    EXPECT_EQ(host->findChild<QLabel*>("lblViewError"), nullptr);
    EXPECT_NE(host->Form(), nullptr);
}

#include "QuestionFormTest.moc"

// A viewer that fails once it is on the screen gives way to its message, as one that cannot
// be made does, whether the host was visible already or became visible later.
TEST_F(QuestionFormTest, AViewerFailingWhenShownGivesWayToItsMessage)
{
    std::unique_ptr<TQuestion> q = Question("TestQuestion", "Вопрос");
    // Covers both routes to Shown: directly from SetQuestion when the window is visible, and from
    // the show event when it is not.
    for (const bool visibleFirst : {true, false}) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* host = new TQuestionViewHost(&window);
        layout->addWidget(host);
        if (visibleFirst)
            window.show();
        TTestQuestionForm::FailShown = true;
        EXPECT_NO_THROW(host->SetQuestion(q.get()));
        if (!visibleFirst) {
            // Here Shown runs inside Qt's event delivery, which exceptions must not pass through,
            // so the host has to catch it.
            EXPECT_NO_THROW(window.show());
        }
        // Reset at once, because the switch is static and the SetQuestion below must succeed.
        TTestQuestionForm::FailShown = false;
        EXPECT_EQ(host->Form(), nullptr) << visibleFirst;
        EXPECT_EQ(TTestQuestionForm::Alive, 0);
        EXPECT_EQ(host->Error(), "Не удалось показать вопрос.");

        // A failure does not spoil the host or the question: the same question can be shown again
        // and the message disappears.
        host->SetQuestion(q.get());
        ASSERT_NE(host->Form(), nullptr);
        EXPECT_EQ(host->Error(), "");
    }
}
