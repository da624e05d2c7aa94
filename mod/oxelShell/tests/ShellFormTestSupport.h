#pragma once
// The shell's tests: a shown strip with a configuration file the test writes, a shell form
// beside it, and a workspace factory that answers logons from a queue.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelShell/ShellForm.h"
#include "mod/quarShell/BasicForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandGuard.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

// A working window that agrees to close or not.
class TRefusingForm : public TBasicForm {
public:
    bool MayClose = false;
    bool CloseQuery() override { return MayClose; }
};

// One logon the fake factory answers: the user's full name and the domain, or an error.
struct TFakeLogon {
    std::string UserName;
    std::string DomainName;
    std::string Error;  // raised when not empty
};

struct TSeenLogon {
    std::string ServerAddress;
    std::vector<std::string> ConnectParams;
    std::string AccountName;
    std::string Password;
};

class TShellFormTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        ToxMainForm::SetWorkspaceFactory([this](const TLogonRequest& request) {
            Seen.push_back({request.ServerAddress, request.ConnectParams, request.AccountName,
                            request.Password});
            if (Logons.empty())
                throw Exception("no logon queued");
            const TFakeLogon logon = Logons.front();
            Logons.pop_front();
            if (!logon.Error.empty())
                throw Exception(logon.Error);
            auto session = std::make_unique<TShellSession>();
            session->UserName = logon.UserName;
            session->DomainName = logon.DomainName;
            return session;
        });
        WriteIni("[Logon]\nKernelAddress=*\nUserName=Иванов Иван Петрович\nGroupName=Группа\n");
    }
    void TearDown() override
    {
        Shell.reset();
        if (Main) {
            Main->FreeAllWindows();
            Main.reset();
        }
        ToxMainForm::SetWorkspaceFactory(nullptr);
        EXPECT_TRUE(Logons.empty()) << "a queued logon was not used";
        TUiTest::TearDown();
    }

    void WriteIni(const std::string& text) { std::ofstream(Dir.Path() + "/oxel.ini") << text; }

    // The strip (shown unless told otherwise) and the shell form beside it.
    void Start(std::vector<std::string> arguments = {}, bool showFirst = true)
    {
        Main = std::make_unique<TMainForm>();
        ASSERT_TRUE(Main->Initialized());
        Main->SetProgramIniFileName(Dir.Path() + "/oxel.ini");
        if (showFirst)
            ShowMain();
        Shell = std::make_unique<ToxMainForm>(std::move(arguments));
    }
    void ShowMain()
    {
        Main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    }
    // Runs the queued jobs (scheduled switches, the first show's logon).
    static void RunQueued()
    {
        for (int i = 0; i < 100 && TCommandGuard::PendingJobs() > 0; ++i)
            QApplication::processEvents();
        QApplication::processEvents();
    }

    // The logon dialog answered: fields typed (null leaves one as proposed), then "Войти".
    void QueueLogonDialog(const char* user, const char* password, const char* group = nullptr)
    {
        TModalDialog::QueueScript([=, this](QDialog& d) {
            DialogSeen.push_back(Field(d, "edtName") + "|" + Field(d, "edtPassword") + "|" +
                                 Field(d, "edtGroup"));
            if (user)
                d.findChild<QLineEdit*>("edtName")->setText(QString::fromUtf8(user));
            if (password)
                d.findChild<QLineEdit*>("edtPassword")->setText(QString::fromUtf8(password));
            if (group)
                d.findChild<QLineEdit*>("edtGroup")->setText(QString::fromUtf8(group));
            d.findChild<QPushButton*>("btnOk")->click();
        });
    }
    void QueueLogonCancel()
    {
        TModalDialog::QueueScript([this](QDialog& d) {
            DialogSeen.push_back(Field(d, "edtName") + "|" + Field(d, "edtPassword") + "|" +
                                 Field(d, "edtGroup"));
            d.findChild<QPushButton*>("btnCancel")->click();
        });
    }
    static std::string Field(QDialog& d, const char* name)
    {
        return d.findChild<QLineEdit*>(name)->text().toStdString();
    }
    std::string Caption() const { return Main->windowTitle().toStdString(); }

    TTempDir Dir;
    std::unique_ptr<TMainForm> Main;
    std::unique_ptr<ToxMainForm> Shell;
    std::deque<TFakeLogon> Logons;
    std::vector<TSeenLogon> Seen;
    std::vector<std::string> DialogSeen;  // "user|password|group" as each dialog opened
};
