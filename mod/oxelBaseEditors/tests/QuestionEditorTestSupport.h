#pragma once
// The fixture of the kinds' editor tests: an editor of a question it owns, shown and active,
// with a line edit beside it to take the focus away, and typing of any text.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "mod/oxelBase/Question.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "testing/UiTestEnvironment.h"

template <class Form, class Kind>
class TKindEditorTest : public TUiTest {
protected:
    void TearDown() override
    {
        window.reset();
        TUiTest::TearDown();
    }
    // The editor in a window as the host shows it; the question's changes are counted.
    Form& Open()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        auto form = std::make_unique<Form>(question);
        editor = form.get();
        editor->OnChange = [this](TQuestionEditorForm&) { ++changes; };
        layout->addWidget(form.release());
        other = new QLineEdit(window.get());
        other->setAccessibleName("Другое");
        layout->addWidget(other);
        window->resize(700, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        editor->Shown();
        other->setFocus();
        Settle();
        return *editor;
    }
    void Settle()
    {
        QApplication::processEvents();
        editor->Answers().LayOut();
    }
    static void Type(QWidget& widget, const QString& text)
    {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(&widget, &press);
    }
    static void Key(QWidget& widget, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&widget, &press);
    }

    Kind question;
    std::unique_ptr<QWidget> window;
    Form* editor = nullptr;
    QLineEdit* other = nullptr;
    int changes = 0;
};
