#pragma once
// The fixture of the editor windows' tests: a strip (the main window) for each test, which
// frees the windows still open at its end.

#include <gtest/gtest.h>

#include <memory>

#include "mod/quarShell/MainForm.h"
#include "testing/UiTestEnvironment.h"

class TEditorWindowTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
    }
    void TearDown() override
    {
        main->FreeAllWindows();
        main.reset();
        TUiTest::TearDown();
    }

    std::unique_ptr<TMainForm> main;
};
