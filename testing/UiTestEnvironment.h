#pragma once
// Start-up of a window test program: the program's application object on the offscreen
// platform, started as the program starts its own (Qt's texts in Russian), the user's settings
// in a throw-away folder, and the dialog seams in test mode, so an unscripted modal dialog or
// question fails the test instead of waiting for a click. A window test target registers it once:
// OX_UI_TEST_ENVIRONMENT();
// Screenshots: SaveScreenshot writes a widget's picture into $OX_SCREENSHOT_DIR when it is set.
// $OX_UI_VARIANT dresses the whole program: "11pt" (an 11 pt desktop font), "dark-2x" (a dark
// palette at scale 2) or "gtk3" (Qt's gtk3 platform theme, as on GNOME, XFCE and MATE desktops);
// the screenshot runs of each window test program use the first two, the desktop theme runs
// (ctest -L wm) the last.
// AppSignalUses counts the receivers of the application-wide signals (the application's, the
// clipboard's, the screens'); the environment notes them before any window opens, so the window
// checks can tell a window's connections from the toolkit's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFont>
#include <QMetaMethod>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/TempDir.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/SystemUi.h"

// One signal of an application-wide object and its receivers at the time of counting.
struct TAppSignalUse {
    const QObject* Sender;
    QMetaMethod Signal;
    int Receivers;
};

// Reads a sender's receivers, which QObject keeps to itself.
struct TReceiverCount : QObject {
    static int Of(const QObject& sender, const QMetaMethod& signal)
    {
        const QByteArray code = QByteArray::number(QSIGNAL_CODE) + signal.methodSignature();
        return (sender.*(&TReceiverCount::receivers))(code.constData());
    }
};

// The signals of the application, its clipboard and its screens (QObject's own aside), with
// their receivers now.
inline std::vector<TAppSignalUse> AppSignalUses()
{
    std::vector<const QObject*> senders = {QCoreApplication::instance(),
                                           QGuiApplication::clipboard()};
    for (const QScreen* screen : QGuiApplication::screens())
        senders.push_back(screen);
    std::vector<TAppSignalUse> uses;
    for (const QObject* sender : senders) {
        const QMetaObject& meta = *sender->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta.methodCount(); ++i)
            if (meta.method(i).methodType() == QMetaMethod::Signal)
                uses.push_back(
                    {sender, meta.method(i), TReceiverCount::Of(*sender, meta.method(i))});
    }
    return uses;
}

// The receivers the toolkit connected before any window opened.
inline std::vector<TAppSignalUse>& AppSignalBaseline()
{
    static std::vector<TAppSignalUse> baseline;
    return baseline;
}

class TUiTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        settingsDir_ = std::make_unique<TTempDir>();
        ::setenv("XDG_CONFIG_HOME", settingsDir_->Path().c_str(), 1);
        const std::string variant = Variant();
        if (variant == "dark-2x")
            ::setenv("QT_SCALE_FACTOR", "2", 1);
        else if (variant == "gtk3")
            ::setenv("QT_QPA_PLATFORMTHEME", "gtk3", 1);
        static int argc = 1;
        static char name[] = "ox-ui-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<TApplication>(argc, argv);
        QApplication::setApplicationDisplayName(QString::fromUtf8("Тест окон"));
        EXPECT_TRUE(PrepareApplicationUi()) << "Qt's Russian texts are not installed";
        if (variant == "11pt") {
            QFont font = QApplication::font();
            font.setPointSize(11);
            QApplication::setFont(font);
        } else if (variant == "dark-2x") {
            QApplication::setStyle(QStyleFactory::create("Fusion"));
            QApplication::setPalette(DarkPalette());
        }
        DialogSeams::SetTestMode(true);
        AppSignalBaseline() = AppSignalUses();
    }
    // Why the platform theme the variant names is not in force (its plugin missing), else empty:
    // Qt falls back to its own theme without a word.
    static std::string MissingTheme()
    {
        if (Variant() == "gtk3" &&
            QApplication::style()->styleHint(QStyle::SH_DialogButtonLayout) !=
                QDialogButtonBox::GnomeLayout)
            return "Qt's gtk3 platform theme did not load (Debian's qt6-gtk-platformtheme)";
        return {};
    }
    static std::string Variant()
    {
        const char* v = ::getenv("OX_UI_VARIANT");
        return v ? v : "";
    }
    // A dark desktop's colours: light text on dark windows and fields.
    static QPalette DarkPalette()
    {
        QPalette p;
        p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
        p.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
        p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
        p.setColor(QPalette::Text, QColor(0xE6, 0xE6, 0xE6));
        p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
        p.setColor(QPalette::ButtonText, QColor(0xE6, 0xE6, 0xE6));
        p.setColor(QPalette::Highlight, QColor(0x3A, 0x7B, 0xD5));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3A));
        p.setColor(QPalette::ToolTipText, QColor(0xE6, 0xE6, 0xE6));
        p.setColor(QPalette::Link, QColor(0x6C, 0xA6, 0xF0));
        p.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x98));
        p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
        p.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x48));
        p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
        p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
        p.setColor(QPalette::Shadow, Qt::black);
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
        return p;
    }
    void TearDown() override
    {
        app_.reset();
        settingsDir_.reset();
    }

private:
    std::unique_ptr<TTempDir> settingsDir_;
    std::unique_ptr<TApplication> app_;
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
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    widget.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// Base of window tests: clean settings and seams before each test, and no queued answer left
// unused after it (a script nobody ran means the dialog under test never opened). An internal
// error that an event handler raised reaches the error box, not the test: it fails the test
// here.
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
        for (const TMessageRecord& m : TMessageBox::Shown())
            EXPECT_FALSE(m.Text.starts_with("Assertion failed") || m.Text.starts_with("Unscripted"))
                << "an event handler failed: " << m.Text;
        ResetSeams();
    }
    static void ResetSeams()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        TFileDialog::Reset();
    }
};
