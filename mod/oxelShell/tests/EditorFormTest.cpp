// The editor window base against a storage facility of the test's own: dirty by the change
// counter, saving with the version check and its conflict question, the question before
// closing, the class functions over the open editors and the notice every window gets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/Repository.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "mod/quarShell/MainForm.h"
#include "tech/bag/Bag.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/FormUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

// A store in memory: it keeps each object's bag and version and refuses a save whose version
// is not the stored one, unless told to ignore it. Every call leaves a line in Calls.
class TFakeStorage : public TStorageFacility {
public:
    using TStorageFacility::FindTypedObject;

    std::map<TID, TVersion> Versions;
    std::map<TID, std::string> Bags;
    std::vector<std::string> Calls;
    std::string FailNext;          // the next save raises this
    bool RefuseOverwrite = false;  // even a save that ignores the version is refused

    // Another user saved the object meanwhile.
    void SaveElsewhere(TID id) { ++Versions[id]; }

    bool SaveObject(TStoredObject& object, TCheckVersionFlag flag) override
    {
        Calls.push_back(Format("save %lld %s", static_cast<long long>(object.ID),
                               flag == cvfCheckStoredVersion ? "check" : "ignore"));
        if (!FailNext.empty()) {
            const std::string message = FailNext;
            FailNext.clear();
            throw Exception(message);
        }
        TVersion& stored = Versions[object.ID];
        if (flag == cvfCheckStoredVersion ? object.Version != stored : RefuseOverwrite)
            return false;
        object.Version = ++stored;
        Bags[object.ID] = WriteObjectToString(object);
        return true;
    }
    std::unique_ptr<TStoredObject> FindTypedObject(TID id, const TMetaClass& cls) override
    {
        Calls.push_back(Format("find %lld", static_cast<long long>(id)));
        const auto bag = Bags.find(id);
        if (bag == Bags.end())
            throw Exception("Объект не найден.");
        auto obj = CastObject<TStoredObject>(cls.CreateInstance());
        ReadObjectFromString(bag->second, *obj);
        obj->ID = id;
        obj->Name = Format("Объект %lld", static_cast<long long>(id));
        obj->Version = Versions[id];
        return obj;
    }
    TID IDByName(TID, const std::string&) override { throw Exception("not used"); }
    std::unique_ptr<ToxHeader> Head(TID) override { throw Exception("not used"); }
    std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject&, TID) override
    {
        throw Exception("not used");
    }
};

// A window that shows stored objects: it notes the ID of each saved object it hears of.
class TListeningForm : public TBasicForm, public IoxObjectSaved {
public:
    explicit TListeningForm(std::vector<std::string>& heard, std::string name)
        : heard_(heard), name_(std::move(name))
    {}
    void ObjectSaved(ToxEditorForm& editor) override
    {
        heard_.push_back(name_ + ":" + std::to_string(editor.ObjectID()));
    }

private:
    std::vector<std::string>& heard_;
    std::string name_;
};

// An editor that also edits the objects whose IDs it is given.
class TProbeEditor : public ToxEditorForm {
public:
    TIDArray Associated;
    bool IsAssociatedWith(TID id) const override
    {
        return std::find(Associated.begin(), Associated.end(), id) != Associated.end();
    }
};

std::unique_ptr<TRepository> MakeRepository(TID id, const std::string& name, TVersion version)
{
    auto r = std::make_unique<TRepository>();
    r->ID = id;
    r->Name = name;
    r->Version = version;
    r->AddItem(std::make_unique<TRepositoryItem>(100 + id, false));
    return r;
}

TRepository& RepositoryOf(const ToxEditorForm& editor)
{
    return dynamic_cast<TRepository&>(*editor.Obj());
}

// An edit of the object: the first item switched on or off.
void Toggle(const ToxEditorForm& editor)
{
    TRepositoryItem& item = RepositoryOf(editor).GetItems(0);
    item.SetEnabled(!item.GetEnabled());
}

class EditorFormTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        SetStorageFacility(&Storage);
        Main = std::make_unique<TMainForm>();
        ASSERT_TRUE(Main->Initialized());
    }
    void TearDown() override
    {
        Main->FreeAllWindows();
        Main.reset();
        SetStorageFacility(nullptr);
        TUiTest::TearDown();
    }

    // A new editor of a repository the store holds at its current version (the main window
    // frees it).
    TProbeEditor& Open(TID id, const std::string& name = {})
    {
        auto* editor = new TProbeEditor;
        Storage.Versions.try_emplace(id, 1);
        editor->SetObj(MakeRepository(id, name.empty() ? "Сборник " + std::to_string(id) : name,
                                      Storage.Versions[id]));
        editor->Setup();
        return *editor;
    }
    // Closes the window as the user does; true when it went.
    static bool CloseByUser(TProbeEditor* editor)
    {
        const QPointer<TProbeEditor> alive = editor;
        editor->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alive.isNull();
    }
    // The texts of the message boxes shown since the last call.
    static std::vector<std::string> Questions()
    {
        std::vector<std::string> texts;
        for (const TMessageRecord& m : TMessageBox::Shown())
            texts.push_back(m.Title + ": " + m.Text);
        TMessageBox::ClearShown();
        return texts;
    }

    TFakeStorage Storage;
    std::unique_ptr<TMainForm> Main;
};

TEST_F(EditorFormTest, DirtyFollowsTheChangeCounter)
{
    auto* editor = new TProbeEditor;
    EXPECT_FALSE(editor->Dirty());
    EXPECT_FALSE(editor->CanSave());
    EXPECT_EQ(editor->ObjectID(), 0);

    Storage.Versions[5] = 1;
    editor->SetObj(MakeRepository(5, "Сборник", 1));
    EXPECT_FALSE(editor->Dirty());
    EXPECT_EQ(editor->ObjectID(), 5);
    Toggle(*editor);
    EXPECT_TRUE(editor->Dirty());
    EXPECT_TRUE(editor->CanSave());
    // Changed back by hand, it still differs from what was stored.
    Toggle(*editor);
    EXPECT_TRUE(editor->Dirty());

    EXPECT_TRUE(editor->Save());
    EXPECT_FALSE(editor->Dirty());
    RepositoryOf(*editor).AddItem(std::make_unique<TRepositoryItem>(7, true));
    EXPECT_TRUE(editor->Dirty());

    EXPECT_EQ(MessageOrAssertionOf([&] { editor->SetObj(MakeRepository(6, "Другой", 1)); }),
              "<assertion>");
    EXPECT_EQ(editor->ObjectID(), 5);
}

TEST_F(EditorFormTest, SaveChecksTheVersionAndNotifiesEveryWindow)
{
    std::vector<std::string> heard;
    new TListeningForm(heard, "navigator");
    new TBasicForm;  // a window that shows no stored objects
    new TListeningForm(heard, "second");
    TProbeEditor& editor = Open(5);
    Toggle(editor);

    ASSERT_TRUE(editor.Save());
    EXPECT_EQ(Storage.Calls, std::vector<std::string>{"save 5 check"});
    EXPECT_EQ(RepositoryOf(editor).Version, 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"second:5", "navigator:5"}));
    EXPECT_TRUE(Questions().empty());
    EXPECT_EQ(ScreenCursorDepth(), 0);

    // The saved version is the one the next check compares.
    Toggle(editor);
    ASSERT_TRUE(editor.Save());
    EXPECT_EQ(Storage.Calls.back(), "save 5 check");
    EXPECT_EQ(heard.size(), 4u);
}

TEST_F(EditorFormTest, VersionConflictAsksWhetherToOverwrite)
{
    struct TCase {
        TMessageButton Answer;
        bool Saved;
        std::vector<std::string> Calls;
    } cases[] = {
        {mbYes, true, {"save 5 check", "save 5 ignore"}},
        {mbNo, false, {"save 5 check"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer == mbYes ? "Yes" : "No");
        std::vector<std::string> heard;
        new TListeningForm(heard, "navigator");
        TProbeEditor& editor = Open(5, "Сборник А");
        Toggle(editor);
        Storage.SaveElsewhere(5);
        Storage.Calls.clear();
        const std::string before = Storage.Bags[5];

        TMessageBox::SetNextAnswer(c.Answer);
        EXPECT_EQ(editor.Save(), c.Saved);
        ASSERT_EQ(TMessageBox::Shown().size(), 1u);
        const TMessageRecord question = TMessageBox::Shown()[0];
        EXPECT_EQ(question.Kind, TMessageKind::Warning);
        EXPECT_EQ(question.Title, "Конфликт версий");
        EXPECT_EQ(question.Text,
                  "Другой пользователь редактировал \"Сборник А\" одновременно с вами. Внесенные "
                  "этим пользователем изменения будут потеряны при сохранении вашей версии. "
                  "Продолжить?");
        EXPECT_EQ(question.Buttons, unsigned{mbYes | mbNo});
        EXPECT_EQ(Storage.Calls, c.Calls);
        EXPECT_EQ(editor.Dirty(), !c.Saved);
        EXPECT_EQ(heard.size(), c.Saved ? 1u : 0u);
        EXPECT_EQ(Storage.Bags[5] != before, c.Saved);
        EXPECT_EQ(ScreenCursorDepth(), 0);
        Main->FreeAllWindows();
        TMessageBox::ClearShown();
    }
}

// The store may still refuse to take this version: nothing was saved, and the editor must not
// look as if it had been.
TEST_F(EditorFormTest, AnOverwriteTheStoreRefusesLeavesTheEditorDirty)
{
    std::vector<std::string> heard;
    new TListeningForm(heard, "navigator");
    TProbeEditor& editor = Open(5);
    Toggle(editor);
    Storage.SaveElsewhere(5);
    Storage.RefuseOverwrite = true;
    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_FALSE(editor.Save());
    EXPECT_TRUE(editor.Dirty());
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(Storage.Calls, (std::vector<std::string>{"save 5 check", "save 5 ignore"}));
}

TEST_F(EditorFormTest, AStoreErrorReachesTheCallerAndTheEditorStaysDirty)
{
    std::vector<std::string> heard;
    new TListeningForm(heard, "navigator");
    TProbeEditor& editor = Open(5);
    Toggle(editor);
    Storage.FailNext = "Нет связи с сервером.";
    EXPECT_EQ(MessageOf([&] { editor.Save(); }), "Нет связи с сервером.");
    EXPECT_TRUE(editor.Dirty());
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(ScreenCursorDepth(), 0);
}

TEST_F(EditorFormTest, ClosingADirtyEditorAsksFirst)
{
    struct TCase {
        const char* What;
        bool Edited;
        TMessageButton Answer;  // mbNone: no question expected
        bool Closed;
        std::vector<std::string> Calls;
    } cases[] = {
        {"clean", false, mbNone, true, {}},
        {"dirty, Yes", true, mbYes, true, {"save 5 check"}},
        {"dirty, No", true, mbNo, true, {}},
        {"dirty, Cancel", true, mbCancel, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Storage.Calls.clear();
        TProbeEditor& editor = Open(5, "Сборник А");
        if (c.Edited)
            Toggle(editor);
        if (c.Answer != mbNone)
            TMessageBox::SetNextAnswer(c.Answer);
        EXPECT_EQ(CloseByUser(&editor), c.Closed);
        EXPECT_EQ(Storage.Calls, c.Calls);
        if (c.Answer == mbNone) {
            EXPECT_TRUE(TMessageBox::Shown().empty());
        } else {
            ASSERT_EQ(TMessageBox::Shown().size(), 1u);
            const TMessageRecord question = TMessageBox::Shown()[0];
            EXPECT_EQ(question.Kind, TMessageKind::Question);
            EXPECT_EQ(question.Title, "Подтверждение");
            EXPECT_EQ(question.Text, "Сохранить изменения в \"Сборник А\"?");
            EXPECT_EQ(question.Buttons, unsigned{mbYes | mbNo | mbCancel});
        }
        if (!c.Closed) {
            // Kept open with its changes.
            EXPECT_TRUE(editor.Dirty());
            EXPECT_TRUE(editor.isVisible());
            delete &editor;
        }
        TMessageBox::ClearShown();
    }
}

// The user chose to save and the store failed: the error is shown and the window, with the
// changes nobody saved, stays open.
TEST_F(EditorFormTest, AFailedSaveOnClosingKeepsTheWindowOpen)
{
    TProbeEditor& editor = Open(5);
    const QPointer<TProbeEditor> alive = &editor;
    Toggle(editor);
    Storage.FailNext = "Нет связи с сервером.";
    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_FALSE(CloseByUser(&editor));
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(editor.Dirty());
    EXPECT_TRUE(editor.isVisible());
    const std::vector<std::string> shown = Questions();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Тест окон: Нет связи с сервером.");

    // "Закрыть все" asks it again and stops there.
    TMessageBox::SetNextAnswer(mbCancel);
    EXPECT_FALSE(Main->CloseAll());
    EXPECT_FALSE(alive.isNull());
}

TEST_F(EditorFormTest, SavingAllForIDsStopsAtTheFirstCancel)
{
    TProbeEditor& a = Open(1, "А");
    TProbeEditor& b = Open(2, "Б");
    TProbeEditor& c = Open(1, "В");
    TProbeEditor& d = Open(3, "Г");
    TProbeEditor& clean = Open(1, "Д");
    for (TProbeEditor* e : {&a, &b, &c, &d})
        Toggle(*e);

    TMessageBox::SetNextAnswer(mbYes);
    TMessageBox::SetNextAnswer(mbCancel);
    EXPECT_FALSE(ToxEditorForm::SaveAllWithConfirmationForIDs({1, 2}, false));
    EXPECT_EQ(Questions(),
              (std::vector<std::string>{"Подтверждение: Сохранить изменения в \"А\"?",
                                        "Подтверждение: Сохранить изменения в \"В\"?"}));
    EXPECT_EQ(Storage.Calls, std::vector<std::string>{"save 1 check"});
    EXPECT_FALSE(a.Dirty());
    EXPECT_TRUE(b.Dirty());
    EXPECT_TRUE(c.Dirty());
    EXPECT_FALSE(clean.Dirty());

    // Answered No, an editor counts as done; the next ID's editors are asked in turn.
    TMessageBox::SetNextAnswer(mbNo);
    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_TRUE(ToxEditorForm::SaveAllWithConfirmationForIDs({1, 2}, false));
    EXPECT_EQ(Questions(),
              (std::vector<std::string>{"Подтверждение: Сохранить изменения в \"В\"?",
                                        "Подтверждение: Сохранить изменения в \"Б\"?"}));
    EXPECT_EQ(Storage.Calls.back(), "save 2 check");
    EXPECT_TRUE(d.Dirty());
}

TEST_F(EditorFormTest, AssociatedEditorsAreSavedOnlyWhenAsked)
{
    TProbeEditor& own = Open(1, "Тест");
    TProbeEditor& profiles = Open(2, "Профили");
    profiles.Associated = {1};
    Toggle(own);
    Toggle(profiles);

    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_TRUE(ToxEditorForm::SaveAllWithConfirmationForID(1, false));
    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_TRUE(profiles.Dirty());

    Toggle(own);
    TMessageBox::SetNextAnswer(mbYes);
    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_TRUE(ToxEditorForm::SaveAllWithConfirmationForID(1, true));
    EXPECT_EQ(Questions(),
              (std::vector<std::string>{"Подтверждение: Сохранить изменения в \"Тест\"?",
                                        "Подтверждение: Сохранить изменения в \"Профили\"?"}));
    EXPECT_FALSE(own.Dirty());
    EXPECT_FALSE(profiles.Dirty());
}

TEST_F(EditorFormTest, FirstForIDIsTheEditorRegisteredFirst)
{
    new TProbeEditor;  // no object yet
    TProbeEditor& first = Open(5);
    new TBasicForm;
    Open(5);
    TProbeEditor& other = Open(6);
    EXPECT_EQ(ToxEditorForm::GetFirstForID(5), &first);
    EXPECT_EQ(ToxEditorForm::GetFirstForID(6), &other);
    EXPECT_EQ(ToxEditorForm::GetFirstForID(7), nullptr);
    EXPECT_EQ(ToxEditorForm::GetFirstForID(0), nullptr);
}

TEST_F(EditorFormTest, OpeningLoadsTheObjectAndSetsCaptionAndIcon)
{
    TRepository stored;
    stored.AddItem(std::make_unique<TRepositoryItem>(42, true));
    Storage.Bags[8] = WriteObjectToString(stored);
    Storage.Versions[8] = 3;

    auto* editor = new TProbeEditor;
    editor->OpenObject(8, TRepository::StaticClass());
    EXPECT_EQ(Storage.Calls, std::vector<std::string>{"find 8"});
    EXPECT_EQ(editor->windowTitle().toStdString(), "Объект 8");
    EXPECT_EQ(RepositoryOf(*editor).GetItems(0).GetTestID(), 42);
    EXPECT_FALSE(editor->Dirty());
    EXPECT_TRUE(editor->testAttribute(Qt::WA_SetWindowIcon));
    EXPECT_EQ(ScreenCursorDepth(), 0);

    // A missing object raises; the caller frees the window.
    auto* missing = new TProbeEditor;
    EXPECT_EQ(MessageOf([&] { missing->OpenObject(9, TRepository::StaticClass()); }),
              "Объект не найден.");
    EXPECT_EQ(missing->Obj(), nullptr);
    EXPECT_EQ(ScreenCursorDepth(), 0);
    delete missing;
    EXPECT_EQ(Main->GetOpenWindowCount(), 1);
}

TEST_F(EditorFormTest, RegistryIconOfTheObjectsClass)
{
    const QIcon icon = StoredObjectIcon("Repository");
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(16, 16).toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // the ground is transparent
    bool opaque = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque = opaque || qAlpha(image.pixel(x, y)) == 255;
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(StoredObjectIcon("NoSuchClass").isNull());
    EXPECT_TRUE(StoredObjectIcon("TestFolder").isNull());  // a stored class without an icon

    // An editor that keeps its own icon.
    class TOwnIconEditor : public ToxEditorForm {
        bool UseRegistryIcon() const override { return false; }
    };
    auto* editor = new TOwnIconEditor;
    editor->SetObj(MakeRepository(5, "Сборник", 1));
    editor->Setup();
    EXPECT_EQ(editor->windowTitle().toStdString(), "Сборник");
    EXPECT_FALSE(editor->testAttribute(Qt::WA_SetWindowIcon));
}

}  // namespace
