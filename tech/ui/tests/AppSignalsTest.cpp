// A window's listening to application-wide signals: the handlers run while the window is whole
// and never once its destruction has passed the class that listens, with the focus leaving a
// dying child, a base's handler calling into a derived class, Close and a dropped connection.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "tech/ui/AppSignals.h"
#include "testing/UiTestEnvironment.h"

namespace {

std::vector<std::string>& HeardLog()
{
    static std::vector<std::string> log;
    return log;
}

// A window whose focus handler calls a virtual function; the derived class's version uses a
// member that its destructor frees.
class TListeningBase : public QWidget {
    Q_OBJECT

public:
    TListeningBase()
    {
        auto* layout = new QVBoxLayout(this);
        first = new QLineEdit(this);
        second = new QLineEdit(this);
        layout->addWidget(first);
        layout->addWidget(second);
        signals_.OnFocusChanged([this](QWidget*, QWidget* now) { Heard(now); });
    }
    ~TListeningBase() override
    {
        // Focus moves here while the derived part has gone.
        delete first;
        first = nullptr;
    }
    virtual void Heard(QWidget* /*now*/) { HeardLog().push_back("base"); }

    QLineEdit* first;
    QLineEdit* second;

protected:
    TAppSignals signals_{this};
};

class TListeningDerived : public TListeningBase {
    Q_OBJECT

public:
    TListeningDerived() : name_(std::make_unique<std::string>("derived")) {}
    ~TListeningDerived() override
    {
        // Still whole here: the focus moving now is heard.
        if (second->hasFocus())
            delete second;
        second = nullptr;
    }
    void Heard(QWidget* /*now*/) override { HeardLog().push_back(*name_); }

private:
    std::unique_ptr<std::string> name_;
};

class AppSignalsTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        HeardLog().clear();
    }
    static void Activate(QWidget& window)
    {
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
};

}  // namespace

TEST_F(AppSignalsTest, HandlersRunWhileTheWindowIsWholeAndStopOnClose)
{
    TListeningDerived window;
    Activate(window);
    window.first->setFocus();
    window.second->setFocus();
    EXPECT_EQ(HeardLog(), (std::vector<std::string>{"derived", "derived"}));

    // Any signal of an object that outlives the window, with its arguments or without them.
    int clipboardChanges = 0;
    std::vector<QString> names;
    QObject service;
    {
        TAppSignals listening(&window);
        listening.OnClipboardChanged([&] { ++clipboardChanges; });
        listening.Listen(&service, &QObject::objectNameChanged,
                         [&](const QString& name) { names.push_back(name); });
        listening.Listen(&service, &QObject::objectNameChanged, [&] { names.push_back("-"); });
        QGuiApplication::clipboard()->setText("один");
        service.setObjectName("служба");
        EXPECT_TRUE(listening.Hears());
        listening.Close();
        EXPECT_FALSE(listening.Hears());
        QGuiApplication::clipboard()->setText("два");
        service.setObjectName("другая");
    }
    EXPECT_EQ(clipboardChanges, 1);
    EXPECT_EQ(names, (std::vector<QString>{"служба", "-"}));
}

TEST_F(AppSignalsTest, FocusLeavingChildrenOfADyingWindowReachesNoHandler)
{
    // The base's destructor deletes the field with the keyboard, the derived part gone: the
    // focus moving then reaches no handler, nor the base's version of it.
    auto window = std::make_unique<TListeningDerived>();
    Activate(*window);
    window->first->setFocus();
    HeardLog().clear();
    window.reset();
    EXPECT_EQ(HeardLog(), (std::vector<std::string>{}));

    // The derived destructor deletes it while all is there: heard. QWidget's destructor then
    // deletes the rest unheard.
    window = std::make_unique<TListeningDerived>();
    Activate(*window);
    window->second->setFocus();
    HeardLog().clear();
    window.reset();
    EXPECT_EQ(HeardLog(), (std::vector<std::string>{"derived"}));
}

TEST_F(AppSignalsTest, ConnectionsCountUntilDroppedOrClosed)
{
    QWidget window;
    QObject service;
    const QMetaMethod renamed = QMetaMethod::fromSignal(&QObject::objectNameChanged);
    const QMetaMethod focus = QMetaMethod::fromSignal(&QApplication::focusChanged);
    auto listening = std::make_unique<TAppSignals>(&window);
    const QMetaObject::Connection first =
        listening->Listen(&service, &QObject::objectNameChanged, [] {});
    listening->Listen(&service, &QObject::objectNameChanged, [] {});
    listening->OnFocusChanged([](QWidget*, QWidget*) {});
    EXPECT_EQ(TAppSignals::LiveConnections(service, renamed), 2);
    EXPECT_EQ(TAppSignals::LiveConnections(*qApp, focus), 1);
    QObject::disconnect(first);
    EXPECT_EQ(TAppSignals::LiveConnections(service, renamed), 1);
    listening.reset();
    EXPECT_EQ(TAppSignals::LiveConnections(service, renamed), 0);
    EXPECT_EQ(TAppSignals::LiveConnections(*qApp, focus), 0);
}

#include "AppSignalsTest.moc"
