// "Открыть профиль..." on a stored work: the work's own profile in a read-only dialog, through
// the store the workstation has installed.

#include <QLineEdit>
#include <QPushButton>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelProfilesUi/ArchivedProfileCommand.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Holds one stored work; any other ID is missing.
class TOneWorkStore : public TStorageFacility {
public:
    TID WorkID = 42;
    int Loads = 0;
    std::string Title;

    bool SaveObject(TStoredObject&, TCheckVersionFlag) override { throw Exception("read only"); }
    std::unique_ptr<TStoredObject> FindTypedObject(TID id, const TMetaClass& cls) override
    {
        ++Loads;
        if (id != WorkID || !cls.SameClass(ToxArcTest::StaticClass()))
            throw Exception("Объект не найден.");
        auto work = std::make_unique<ToxArcTest>();
        work->Header().Profile().SetTitle(Title);
        work->Header().Profile().GetConfiguration().SetTimeLimitMinutes(30);
        return work;
    }
    TID IDByName(TID, const std::string&) override { return 0; }
    std::unique_ptr<ToxHeader> Head(TID) override { return nullptr; }
    std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject&, TID) override
    {
        return nullptr;
    }
};

class ArchivedProfileCommandTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        SetStorageFacility(&store_);
    }
    void TearDown() override
    {
        SetStorageFacility(nullptr);
        TUiTest::TearDown();
    }

    void Run(TID id)
    {
        ToxNavigatorCommandContext context;
        ToxHeader header;
        header.ID = id;
        context.Catalog->Add(header);
        const TMetaClass& cls = ToxNavigatorCommand::FindClass("oxViewArchivedProfileCommand");
        EXPECT_TRUE(cls.SameClass(ToxViewArchivedProfileCommand::StaticClass()));
        ToxNavigatorCommand::Execute(cls, context);
    }

    TOneWorkStore store_;
};

}  // namespace

TEST_F(ArchivedProfileCommandTest, ShowsTheWorksProfileReadOnly)
{
    store_.Title = "Контрольная, 9 класс";
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Профиль тестирования");
        EXPECT_FALSE(d.findChild<QPushButton*>("btnOk")->isVisible());
        EXPECT_EQ(d.findChild<QPushButton*>("btnCancel")->text().toStdString(), "Закрыть");
        auto* title = d.findChild<QLineEdit*>("edtProfileTitle");
        EXPECT_EQ(title->text().toStdString(), "Контрольная, 9 класс");
        EXPECT_TRUE(title->isReadOnly());
        EXPECT_EQ(d.findChild<QLineEdit*>("edtTimeLimitMinutes")->text().toStdString(), "30");
        d.reject();
    });
    Run(store_.WorkID);
    EXPECT_EQ(store_.Loads, 1);
}

TEST_F(ArchivedProfileCommandTest, AWorkThatCannotBeLoadedReachesTheCaller)
{
    EXPECT_EQ(MessageOf([&] { Run(7); }), "Объект не найден.");
}
