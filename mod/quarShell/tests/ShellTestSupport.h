#pragma once
// The main window's tests: a shown strip per test, a working window whose operations a test
// sets and whose calls it records, and what the placement suites check and do.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mod/quarShell/BasicForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/WindowSystem.h"
#include "testing/UiTestEnvironment.h"
#include "testing/DesktopPeers.h"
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
    // Stands in for the window manager's report of the frame when set.
    std::function<std::optional<TFrameReport>()> Report;

    QLineEdit* Edit() const { return edit_; }
    QRect WindowFrame() const override { return Frame ? Frame() : TBasicForm::WindowFrame(); }
    std::optional<TFrameReport> FrameReport(bool managed) const override
    {
        return Report ? Report() : TBasicForm::FrameReport(managed);
    }
    bool FramedByWindowManager() const override
    {
        return Report || TBasicForm::FramedByWindowManager();
    }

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
        ASSERT_TRUE(WindowPlacement::WaitForExposed(Main.get()));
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
        EXPECT_TRUE(WindowPlacement::WaitForActive(&window));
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

// Where the strip and the working windows stand, as the window system shows them: the placement
// suites run offscreen with the others and under a window manager (ctest -L wm).
class TShellPlacementTest : public TShellTest {
protected:
    static bool UnderWindowManager() { return QGuiApplication::platformName() != "offscreen"; }

    // Faults of the strip at the top of its screen (top: the row below another program's strip
    // instead), with the work area right below it (lowest: the lowest strip's frame, where that
    // is another program's) where the window system keeps its band.
    std::vector<std::string> StripPlaceFaults(std::optional<int> top = {},
                                              std::optional<QRect> lowest = {}) const
    {
        std::vector<std::string> faults =
            WindowPlacement::StripFaults(*Main, top.value_or(Main->screen()->geometry().top()));
        if (Main->BandsHonoured())
            for (std::string& fault :
                 WindowPlacement::WorkAreaFaults(*Main, lowest.value_or(FrameGeometry(*Main))))
                faults.push_back(std::move(fault));
        return faults;
    }
    // The strip's frame once it stands at the top of its screen, as wide as it.
    QRect PlacedStrip()
    {
        WindowPlacement::ExpectPlaced("the strip", [&] { return StripPlaceFaults(); });
        return FrameGeometry(*Main);
    }
    // Faults of a window maximised below the strip (or below the lowest strip's frame): it must
    // fill the screen's available area from right below the strip (or the strip's last row,
    // where their frames meet) to the bottom, and stay maximised where the window system keeps
    // the strip's band (elsewhere it keeps that size as a normal window).
    std::vector<std::string> FillsBelowStrip(const QWidget& form, const QRect& strip) const
    {
        using namespace WindowPlacement;
        std::vector<std::string> faults = OnScreenFaults(form, strip);
        const QRect frame = FrameGeometry(form);
        const QRect available = form.screen()->availableGeometry();
        const int below = strip.top() + strip.height();
        const int slack = Slack(form);
        if (frame.top() < below - 1 - slack || frame.top() > below + slack ||
            !Near(frame.left(), available.left(), slack) ||
            !Near(frame.right(), available.right(), slack) ||
            !Near(frame.bottom(), available.bottom(), slack))
            faults.push_back("frame " + RectText(frame) + " does not fill " + RectText(available) +
                             " below the strip " + RectText(strip));
        if (!form.isMaximized() && Main->StripPlacement(form.screen())->Reserved)
            faults.push_back("not maximised");
        return faults;
    }
    // Faults of a normal window that must stand whole below the strip with its frame at frame.
    static std::vector<std::string> StandsAt(const QWidget& form, const QRect& frame,
                                             const QRect& strip)
    {
        using namespace WindowPlacement;
        std::vector<std::string> faults = OnScreenFaults(form, strip);
        const QRect now = FrameGeometry(form);
        const int slack = Slack(form);
        if (!Near(now.left(), frame.left(), slack) || !Near(now.top(), frame.top(), slack) ||
            !Near(now.right(), frame.right(), slack) || !Near(now.bottom(), frame.bottom(), slack))
            faults.push_back("frame " + RectText(now) + ", not where it stood: " + RectText(frame));
        if (form.isMaximized())
            faults.push_back("maximised");
        return faults;
    }
    static void Remember(const char* group, const QRect& bounds, bool maximized = false)
    {
        std::unique_ptr<QSettings> settings = OpenUserSettings();
        settings->beginGroup(group);
        settings->setValue("Maximized", maximized);
        settings->setValue("Left", bounds.left());
        settings->setValue("Top", bounds.top());
        settings->setValue("Width", bounds.width());
        settings->setValue("Height", bounds.height());
    }
    // Nothing kept for the group: a window of it opens as it was made.
    static void Forget(const char* group) { OpenUserSettings()->remove(group); }
    // The position kept for the group: its frame's top left corner.
    static QPoint Remembered(const char* group)
    {
        std::unique_ptr<QSettings> settings = OpenUserSettings();
        settings->beginGroup(group);
        return {settings->value("Left").toInt(), settings->value("Top").toInt()};
    }
    void CloseAndForget(TProbeForm& form)
    {
        form.close();
        DeleteClosed();
        ASSERT_EQ(Main->GetOpenWindowCount(), 0);
    }
    // How a person minimises and restores the program: through the window manager (the strip's
    // title bar button, a task bar), or through the program (a window bar's button brings a
    // window forward).
    enum class TBy { WindowManager, Program };
    static const char* ByText(TBy by) { return by == TBy::Program ? "program" : "window manager"; }

    // Minimises the program and waits until the window system took the strip off the screen.
    void MinimiseProgram(TBy by)
    {
        if (by == TBy::Program || !UnderWindowManager())
            Main->showMinimized();
        else
            EXPECT_TRUE(DesktopPeers::Minimise(*Main));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Main->isMinimized(); },
                                    WindowPlacement::kPlacementWaitMs));
        if (UnderWindowManager()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !Main->windowHandle()->isExposed(); },
                                        WindowPlacement::kPlacementWaitMs));
        }
    }
    // Brings the program back (window: the working window whose button the person clicks).
    void RestoreProgram(TBy by, TBasicForm& window)
    {
        if (by == TBy::Program || !UnderWindowManager())
            window.EnsureVisibility();
        else
            EXPECT_TRUE(DesktopPeers::Activate(*Main));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Main->isMinimized(); },
                                    WindowPlacement::kPlacementWaitMs));
    }
};
