#pragma once
// Start-up of a window test program: the application object on the offscreen platform, the
// user's settings in a throw-away folder, and the dialog seams in test mode, so an unscripted
// modal dialog or question fails the test instead of waiting for a click. A window test target
// registers it once: OX_UI_TEST_ENVIRONMENT();
// Screenshots: SaveScreenshot writes a widget's picture into $OX_SCREENSHOT_DIR when it is set.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <clocale>
#include <memory>
#include <string>

#include "testing/TempDir.h"
#include "tech/ui/DialogSeams.h"

class TUiTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        settingsDir_ = std::make_unique<TTempDir>();
        ::setenv("XDG_CONFIG_HOME", settingsDir_->Path().c_str(), 1);
        static int argc = 1;
        static char name[] = "ox-ui-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationDisplayName(QString::fromUtf8("Тест окон"));
        std::setlocale(LC_NUMERIC, "C");
        DialogSeams::SetTestMode(true);
    }
    void TearDown() override
    {
        app_.reset();
        settingsDir_.reset();
    }

private:
    std::unique_ptr<TTempDir> settingsDir_;
    std::unique_ptr<QApplication> app_;
};

#define OX_UI_TEST_ENVIRONMENT()                                                                   \
    [[maybe_unused]] static ::testing::Environment* const oxUiTestEnvironment =                    \
        ::testing::AddGlobalTestEnvironment(new TUiTestEnvironment)

// Writes widget's picture to $OX_SCREENSHOT_DIR/<name>.png (nothing when the variable is unset).
inline void SaveScreenshot(QWidget& widget, const std::string& name)
{
    const char* dir = ::getenv("OX_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    widget.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// Base of window tests: clean settings and seams before each test, and no queued answer left
// unused after it (a script nobody ran means the dialog under test never opened).
class TUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSeams();
        const std::string file = std::string(::getenv("XDG_CONFIG_HOME")) + "/oxel/oxel.conf";
        ::remove(file.c_str());
    }
    void TearDown() override
    {
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u) << "a queued dialog script was not used";
        EXPECT_EQ(TFileDialog::PendingAnswers(), 0u) << "a queued file answer was not used";
        ResetSeams();
    }
    static void ResetSeams()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        TFileDialog::Reset();
    }
};
