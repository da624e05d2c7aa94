#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tech/bag/Versioned.h"

namespace {

// Records the roots it is called with and runs an optional action inside OnNotify.
class Recorder : public IOnNotify {
public:
    explicit Recorder(std::vector<std::string>* log = nullptr, std::string name = {})
        : log_(log), name_(std::move(name))
    {}
    void OnNotify(TObject& root) override
    {
        ++calls;
        lastRoot = &root;
        if (log_)
            log_->push_back(name_);
        if (action)
            action();
    }
    int calls = 0;
    TObject* lastRoot = nullptr;
    std::function<void()> action;

private:
    std::vector<std::string>* log_;
    std::string name_;
};

// A versioned object with a second aspect, as a section keeps for its structure.
class TTwoAspects : public TVersionedObjectEx {
    OX_CLASS(TTwoAspects, TVersionedObjectEx);

public:
    TAspectController Structure{static_cast<TVersionManager&>(*this)};
};

TEST(Versioned, ModifyBlockBatchesNotifications)
{
    TVersionedObjectEx obj;
    Recorder r;
    obj.AddObserver(r);
    EXPECT_EQ(obj.GetVersion(), 1u);

    obj.Changed();  // outside a block: at once
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.lastRoot, &obj);

    obj.BeginModify();
    obj.Changed();
    obj.Changed();
    obj.Changed();
    EXPECT_EQ(r.calls, 1);
    obj.EndModify();
    EXPECT_EQ(obj.GetVersion(), 5u);
    EXPECT_EQ(r.calls, 2);

    // Nested blocks notify when the outermost one ends; an unchanged block never notifies.
    obj.BeginModify();
    obj.BeginModify();
    obj.Changed();
    obj.EndModify();
    EXPECT_EQ(r.calls, 2);
    obj.EndModify();
    EXPECT_EQ(r.calls, 3);
    {
        TModifyBlock block(obj);
        (void)obj.GetVersion();
    }
    EXPECT_EQ(r.calls, 3);
    EXPECT_EQ(obj.ModifyLockCount(), 0);

    EXPECT_THROW(
        {
            try {
                obj.EndModify();
            } catch (const EAssertionFailed& e) {
                EXPECT_STREQ(e.what(), "EndModify: ModifyLockCount is already 0.");
                throw;
            }
        },
        EAssertionFailed);
    Recorder stranger;
    obj.RemoveObserver(stranger);  // never added: no effect
    obj.RemoveObserver(r);
    obj.Changed();
    EXPECT_EQ(r.calls, 3);
}

TEST(Versioned, OnlyChangedAspectsNotifyInAspectOrder)
{
    std::vector<std::string> order;
    TTwoAspects obj;
    Recorder main(&order, "main"), structure(&order, "structure");
    obj.AddObserver(main);
    obj.Structure.AddObserver(structure);

    {
        TModifyBlock block(obj);
        obj.Structure.Changed();
    }
    EXPECT_THAT(order, testing::ElementsAre("structure"));
    EXPECT_EQ(structure.lastRoot, &obj);

    order.clear();
    {
        TModifyBlock block(obj);
        obj.Structure.Changed();
        obj.Changed();
    }
    EXPECT_THAT(order, testing::ElementsAre("main", "structure"));
    EXPECT_EQ(obj.Structure.Version(), 3u);

    // An aspect of a plain object notifies at once with its owner as root.
    TObject owner;
    TAspectController loose(owner);
    Recorder r;
    loose.AddObserver(r);
    loose.Changed();
    EXPECT_EQ(r.lastRoot, &owner);

    // A manager created with another root hands that root to observers.
    TObject root;
    TVersionManager manager(&root);
    TAspectController aspect(manager);
    aspect.AddObserver(r);
    manager.BeginModify();
    aspect.Changed();
    manager.EndModify();
    EXPECT_EQ(r.lastRoot, &root);
}

TEST(Versioned, ObserversAddedAndRemovedDuringNotification)
{
    std::vector<std::string> order;
    TVersionedObjectEx obj;
    Recorder a(&order, "a"), b(&order, "b"), c(&order, "c"), late(&order, "late");
    obj.AddObserver(a);
    obj.AddObserver(b);
    obj.AddObserver(c);
    // a removes itself and c, and adds a late observer; b removes itself.
    a.action = [&] {
        obj.RemoveObserver(a);
        obj.RemoveObserver(c);
        obj.AddObserver(late);
    };
    b.action = [&] { obj.RemoveObserver(b); };
    obj.Changed();
    EXPECT_THAT(order, testing::ElementsAre("a", "b"));

    order.clear();
    obj.Changed();
    EXPECT_THAT(order, testing::ElementsAre("late"));
}

TEST(Versioned, ObserverFreeingTheObjectOrRaising)
{
    auto obj = std::make_unique<TTwoAspects>();
    Recorder first, second, third;
    obj->AddObserver(first);
    obj->AddObserver(second);
    obj->Structure.AddObserver(third);
    first.action = [&] { obj.reset(); };  // a window closing its document
    obj->BeginModify();
    obj->Changed();
    obj->Structure.Changed();
    obj->EndModify();
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(third.calls, 0);

    // An observer that raises stops that notification; the exception reaches the changer.
    TVersionedObjectEx v;
    Recorder raising, after;
    raising.action = [] { throw Exception("observer failed"); };
    v.AddObserver(raising);
    v.AddObserver(after);
    EXPECT_THROW(v.Changed(), Exception);
    EXPECT_EQ(after.calls, 0);

    // A modify block left by an exception still ends; the first exception is the one seen.
    try {
        TModifyBlock block(v);
        v.Changed();
        throw std::runtime_error("edit failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "edit failed");
    }
    EXPECT_EQ(v.ModifyLockCount(), 0);
    EXPECT_EQ(raising.calls, 2);

    // Without an exception in flight the observer's exception comes out of the block.
    EXPECT_THROW(
        {
            TModifyBlock block(v);
            v.Changed();
        },
        Exception);
    EXPECT_EQ(v.ModifyLockCount(), 0);
}

}  // namespace
