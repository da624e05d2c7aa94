#pragma once
// The main window's tests: a shown strip per test, and a working window whose operations a
// test sets and whose calls it records.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mod/quarShell/BasicForm.h"
#include "mod/quarShell/MainForm.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowPlacement.h"

// A working window with a text field; each operation answers as set, else as the base does,
// and leaves its name in Calls.
class TProbeForm : public TBasicForm {
    Q_OBJECT

public:
    explicit TProbeForm(const std::string& caption = {})
    {
        setObjectName("ProbeForm");
        setWindowTitle(QString::fromStdString(caption));
        edit_ = new QLineEdit(this);
        edit_->setObjectName("edtText");
        edit_->setAccessibleName(QString::fromUtf8("Текст"));
        setCentralWidget(edit_);
    }
    ~TProbeForm() override
    {
        if (OnDestroy)
            OnDestroy();
    }

    std::optional<bool> ReadOnly, Selection, PasteOk, SelectAllOk, CopyOk, CutOk, DeleteOk, SaveOk,
        Saved, MayClose;
    std::vector<std::string> Calls;
    std::function<void()> OnSave;
    std::function<void()> OnCloseQuery;  // runs before CloseQuery answers
    std::function<void()> OnDestroy;
    // Stands in for the window manager's frame when set.
    std::function<QRect()> Frame;

    QLineEdit* Edit() const { return edit_; }
    QRect WindowFrame() const override { return Frame ? Frame() : TBasicForm::WindowFrame(); }

    bool GetReadOnly() const override { return ReadOnly.value_or(TBasicForm::GetReadOnly()); }
    bool SelectionPresent() const override
    {
        return Selection.value_or(TBasicForm::SelectionPresent());
    }
    void DeleteSelection() override { Calls.push_back("delete"); }
    void CopySelection() override { Calls.push_back("copy"); }
    void Paste() override { Calls.push_back("paste"); }
    bool CanPaste() const override { return PasteOk.value_or(TBasicForm::CanPaste()); }
    bool CanSelectAll() const override { return SelectAllOk.value_or(TBasicForm::CanSelectAll()); }
    void SelectAll() override { Calls.push_back("select all"); }
    bool CanCopy() const override { return CopyOk.value_or(TBasicForm::CanCopy()); }
    bool CanCut() const override { return CutOk.value_or(TBasicForm::CanCut()); }
    bool CanDelete() const override { return DeleteOk.value_or(TBasicForm::CanDelete()); }
    bool CanSave() const override { return SaveOk.value_or(TBasicForm::CanSave()); }
    bool Save() override
    {
        Calls.push_back("save");
        if (OnSave)
            OnSave();
        return Saved.value_or(TBasicForm::Save());
    }
    bool CloseQuery() override
    {
        Calls.push_back("close?");
        if (OnCloseQuery)
            OnCloseQuery();
        return MayClose.value_or(TBasicForm::CloseQuery());
    }

private:
    QLineEdit* edit_;
};

// Each test has its own shown strip; windows still open at the end are freed with it.
class TShellTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        Main = std::make_unique<TMainForm>();
        ASSERT_TRUE(Main->Initialized());
        Main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    }
    void TearDown() override
    {
        if (Main) {
            const QScreen* screen = Main->screen();
            const QRect strip = FrameGeometry(*Main);
            const bool kept = Main->BandsHonoured();
            Main->FreeAllWindows();
            Main.reset();
            if (kept)
                WindowPlacement::WaitForBandGivenBack(screen, strip);
        }
        TUiTest::TearDown();
    }

    // A new shown working window (the strip frees it).
    TProbeForm& Open(const std::string& caption)
    {
        auto* form = new TProbeForm(caption);
        form->resize(400, 300);
        form->show();
        return *form;
    }
    static void Activate(QWidget& window)
    {
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Windows closed by the user go at the next turn of the event loop.
    static void DeleteClosed()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool Enabled(const char* command) const
    {
        Main->UpdateActions();
        return Main->Command(command)->isEnabled();
    }

    std::unique_ptr<TMainForm> Main;
};
