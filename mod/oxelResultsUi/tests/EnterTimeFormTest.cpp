/*
 * Checks the time-limit prompt: which texts it takes as a number, how its OK button follows the
 * edit box, what the call returns, and whether the window fits at the test fonts. EnterTimeLimit()
 * blocks on a modal dialog, so a test queues a script first and then makes the call; the script
 * works the dialog and must close it.
 */
#include "mod/oxelResultsUi/EnterTimeForm.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

class EnterTimeFormTest : public TUiTest {};

TEST_F(EnterTimeFormTest, OnlyAnOptionallySignedThirtyTwoBitIntegerIsAccepted)
{
    struct {
        const char* Text;
        bool Accepted;
    } const cases[] = {
        {"5", true},
        {"+5", true},
        {"-5", true},
        {"0", true},
        {"  12 ", true},
        {"2147483647", true},
        {"-2147483648", true},
        {"", false},
        {" ", false},
        {"+", false},
        {"-", false},
        {"5a", false},
        {"+-5", false},
        {"1 2", false},
        {"2147483648", false},
        {"-2147483649", false},
        {"99999999999999999999", false},
        {"٥", false},
    };
    // Asks the predicate directly because the edit box holds 5 characters at most, so the limits,
    // such as "-2147483648" with 11, can't be entered there.
    for (const auto& c : cases)
        EXPECT_EQ(IsTimeLimitText(c.Text), c.Accepted) << '"' << c.Text << '"';
}

TEST_F(EnterTimeFormTest, OkFollowsTheTextAndCancelGivesNothing)
{
    TModalDialog::QueueScript([](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("edtTime");
        auto* ok = d.findChild<QPushButton*>("btnOk");
        EXPECT_EQ(edit->maxLength(), 5);
        EXPECT_FALSE(ok->isEnabled()) << "checked before the dialog shows";
        for (const char* text : {"-", "5x", "+"}) {
            edit->setText(QString::fromUtf8(text));
            EXPECT_FALSE(ok->isEnabled()) << text;
        }
        edit->setText("-15");
        EXPECT_TRUE(ok->isEnabled());
        d.reject();
    });
    // The edit held the valid "-15" when the script rejected the dialog, so the empty result comes
    // from cancelling.
    EXPECT_EQ(EnterTimeLimit(), "");

    TModalDialog::QueueScript([](QDialog& d) {
        QTest::keyClicks(d.findChild<QLineEdit*>("edtTime"), " 30");
        QTest::keyClick(d.findChild<QLineEdit*>("edtTime"), Qt::Key_Return);
    });
    // The typed blank is gone from the result: " 30" comes back as "30".
    EXPECT_EQ(EnterTimeLimit(), "30");
}

TEST_F(EnterTimeFormTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        TEnterTimeForm form;
        form.show();
        ExpectWindowFits(form, "enter-time-" + font);
    });
}

}  // namespace
