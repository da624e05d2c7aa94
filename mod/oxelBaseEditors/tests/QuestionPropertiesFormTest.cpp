// The question properties dialog: the code within the stored or unstored test, the kind from
// the class registry, and the size of the stored question.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/QuestionPropertiesForm.h"
#include "tech/bag/Bag.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

class QuestionPropertiesFormTest : public TUiTest {
protected:
    // A test of that ID whose root holds one multiple-choice question.
    static std::unique_ptr<ToxTest> MakeTest(TID id)
    {
        auto test = std::make_unique<ToxTest>();
        test->ID = id;
        test->GetSection().AddQuestion(TQuestion::CreateInstanceOf("TestQuestion"));
        return test;
    }
    static std::string Field(QDialog& d, const char* name)
    {
        // A wrong name makes findChild return null and this line crash, so the names must match
        // the object names set in the dialog.
        return d.findChild<QLineEdit*>(name)->text().toStdString();
    }
};

TEST_F(QuestionPropertiesFormTest, CodeKindAndSize)
{
    struct TCase {
        TID TestID;
        int64_t Tag;
        const char* Code;
    };
    // The code is the question's tag, a dash and the test's ID: tag 12 in test 57 gives "12-57".
    // An ID of 0 leaves the tag alone, "12".
    for (const TCase& c : {TCase{57, 12, "12-57"}, TCase{0, 12, "12"}, TCase{3, 1, "1-3"}}) {
        const std::unique_ptr<ToxTest> test = MakeTest(c.TestID);
        TQuestion& question = test->GetSection().GetQuestions(0);
        question.SetTag(c.Tag);
        // The script is queued before Execute, which is modal: it runs inside that call and ends
        // it by clicking the close button. That is also why it may capture the loop's variables by
        // reference.
        TModalDialog::QueueScript([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Свойства вопроса");
            EXPECT_EQ(Field(d, "edtCode"), c.Code);
            EXPECT_EQ(Field(d, "edtType"), "Вопрос с выбором ответа");
            // The expected size is computed from the same question, so the test does not depend on
            // a fixed number of bytes.
            EXPECT_EQ(Field(d, "edtSize"), std::to_string(GetStorableObjectSize(question)));
            EXPECT_FALSE(d.findChild<QLabel*>("imgQuestionClass")->pixmap().isNull());
            EXPECT_TRUE(d.findChild<QLineEdit*>("edtCode")->isReadOnly());
            auto* close = d.findChild<QPushButton*>("btnClose");
            EXPECT_TRUE(close->isDefault());
            EXPECT_EQ(d.focusWidget(), close);
            close->click();
        });
        TQuestionPropertiesForm::Execute(nullptr, question, *test);
        // No script left over proves that the dialog did open and the checks ran.
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
    }
}

TEST_F(QuestionPropertiesFormTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        const std::unique_ptr<ToxTest> test = MakeTest(57);
        TQuestion& question = test->GetSection().GetQuestions(0);
        question.SetTag(12);
        // Shown directly instead of through Execute, so no script is needed to close it.
        TQuestionPropertiesForm form(question, *test);
        form.show();
        ExpectWindowFits(form, "question-properties-" + font);
    });
}

}  // namespace
