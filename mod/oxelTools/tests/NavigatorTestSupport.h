#pragma once
// The navigator's tests against a kernel running in the test program over the in-process bus:
// the fixture's tree, a main window for the working windows, and a logon of the test's user.

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"
#include "testing/LoggedWorkspace.h"
#include "testing/MemoryLog.h"

namespace navtest {

inline constexpr char kSupervisor[] = "Администраторы\\Супервизор";
inline constexpr char kSupervisorPassword[] = "supervisor";
// Reads Docs and Closed, each a root of its own (no access to Top).
inline constexpr char kSidorov[] = "Другая\\Сидоров";
inline constexpr char kSidorovPassword[] = "sidorov";

// The texts of a menu or tool bar: "-" for a separator, "*" before the default item, a
// submenu by its title; hidden items left out.
inline std::vector<std::string> ActionTexts(const QList<QAction*>& actions,
                                            const QAction* defaultAction = nullptr)
{
    std::vector<std::string> out;
    for (QAction* a : actions) {
        if (!a->isVisible())
            continue;
        if (a->isSeparator())
            out.push_back("-");
        else
            out.push_back((a == defaultAction ? "*" : "") + a->text().toStdString());
    }
    return out;
}

}  // namespace navtest

class NavigatorKernelFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        ResetSeams();
        StoreFixture::SetUp();
        if (IsSkipped())
            return;
        // Сидоров reads Docs and Closed through rules of their own.
        if (sidorovHasRoots) {
            Exec("UPDATE OBJECTS SET HAS_SECURITY = 'T' WHERE ID = 10");
            Exec("INSERT INTO OBJECT_ACL VALUES (10, 202, 'R', 'T')");
            Exec("INSERT INTO OBJECT_ACL VALUES (10, 202, 'C', 'T')");
            Exec("INSERT INTO OBJECT_ACL VALUES (12, 202, 'R', 'T')");
        }
        Start();
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
    }
    void TearDown() override
    {
        if (main)
            main->FreeAllWindows();
        main.reset();
        workspace.reset();
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        ResetSeams();
        StoreFixture::TearDown();
    }

    void LogOn(const char* account, const char* password)
    {
        workspace = ToxWorkspace::Create<TLoggedWorkspace>("*", {}, account, password, wsLog);
    }
    static void ResetSeams()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
    }
    // Runs the posted jobs and deferred deletions.
    static void RunQueued()
    {
        for (int i = 0; i < 100 && TCommandGuard::PendingJobs() > 0; ++i)
            QApplication::processEvents();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void Exec(const std::string& sql)
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        {
            auto query = connection.NewQuery();
            query->SetSQL(sql);
            query->ExecSQL();
        }
        connection.Commit();
    }

    // The names in the window's rows, in display order.
    static std::vector<std::string> Names(const TNavigatorForm& form)
    {
        std::vector<std::string> out;
        for (int r = 0; r < form.Model().rowCount(); ++r)
            out.push_back(form.Model().HeaderAt(r).Name);
        return out;
    }
    static std::vector<std::string> SelectedNames(const TNavigatorForm& form)
    {
        std::vector<std::string> out;
        for (TID id : form.SelectedIDs())
            out.push_back(form.Model().HeaderAt(form.Model().RowOfID(id)).Name);
        return out;
    }
    static int NavigatorCount()
    {
        int count = 0;
        for (int i = 0; i < MainForm()->GetOpenWindowCount(); ++i)
            count += qobject_cast<TNavigatorForm*>(MainForm()->GetOpenWindows(i)) != nullptr;
        return count;
    }
    // A new object of the class in the container, made through the workspace's storage.
    static TID MakeObject(const std::string& className, TID container, const std::string& name)
    {
        std::unique_ptr<TStoredObject> object =
            TStoredObject::CreateInstanceOf(TStoredObject::StaticClass(), className);
        object->Name = name;
        return StorageClient().CreateObject(*object, container)->ID;
    }
    // The input dialog answered with text (its OK state and texts kept in seenInput first).
    void QueueInput(const std::string& text)
    {
        TModalDialog::QueueScript([this, text](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>("edtValue");
            auto* ok = d.findChild<QPushButton*>("btnOk");
            seenInput.push_back(
                d.windowTitle().toStdString() + "|" +
                d.findChild<QWidget*>("lblMsg")->property("text").toString().toStdString() + "|" +
                edit->text().toStdString() + "|" + ok->text().toStdString());
            edit->setText(QString::fromStdString(text));
            ok->click();
        });
    }
    void QueueInputCancel()
    {
        TModalDialog::QueueScript(
            [](QDialog& d) { d.findChild<QPushButton*>("btnCancel")->click(); });
    }

    bool sidorovHasRoots = true;  // set before SetUp
    TTempDir home;
    TMemoryLog wsLog;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxWorkspace> workspace;
    std::vector<std::string> seenInput;  // "caption|prompt|initial text|OK caption"
};
