#include "tech/ui/AppSignals.h"

#include <QApplication>
#include <QClipboard>
#include <algorithm>
#include <set>

#include "tech/core/Exceptions.h"

// The receiver of every connection, so that deleting it ends them all; it also watches the
// owner's events to learn its most derived class once the constructors have run.
class TAppSignals::TReceiver : public QObject {
public:
    explicit TReceiver(const TAppSignals& owner) : owner_(owner) {}

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* /*event*/) override
    {
        owner_.Learn();
        return false;
    }

private:
    const TAppSignals& owner_;
};

namespace {

// Every TAppSignals in place, for the tests' count of connections.
std::set<const TAppSignals*>& Everyone()
{
    static std::set<const TAppSignals*> everyone;
    return everyone;
}

}  // namespace

TAppSignals::TAppSignals(QObject* owner, const QMetaObject* declaredBy)
    : owner_(owner), whole_(declaredBy), receiver_(std::make_unique<TReceiver>(*this))
{
    OX_ASSERT(owner_ != nullptr);
    owner_->installEventFilter(receiver_.get());
    Everyone().insert(this);
}

TAppSignals::~TAppSignals()
{
    Close();
    Everyone().erase(this);
}

void TAppSignals::Close()
{
    if (!receiver_)
        return;
    owner_->removeEventFilter(receiver_.get());
    receiver_.reset();
    noted_.clear();
}

bool TAppSignals::Hears() const
{
    if (!receiver_)
        return false;
    Learn();
    return owner_->metaObject() == whole_;
}

void TAppSignals::Learn() const
{
    // While a destructor runs the owner shows as that destructor's class: a base of what it
    // was seen as whole, never a class derived from it.
    const QMetaObject* now = owner_->metaObject();
    if (now != whole_ && now->inherits(whole_))
        whole_ = now;
}

QObject* TAppSignals::Receiver() const
{
    OX_ASSERT(receiver_ != nullptr);  // nothing is connected once closed
    return receiver_.get();
}

QMetaObject::Connection
TAppSignals::OnFocusChanged(std::function<void(QWidget* old, QWidget* now)> job)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    OX_ASSERT(app != nullptr);
    return Listen(app, &QApplication::focusChanged, std::move(job));
}

QMetaObject::Connection TAppSignals::OnClipboardChanged(std::function<void()> job)
{
    return Listen(QGuiApplication::clipboard(), &QClipboard::dataChanged, std::move(job));
}

void TAppSignals::Note(const QObject* sender, const QMetaMethod& signal,
                       const QMetaObject::Connection& connection)
{
    std::erase_if(noted_, [](const TNoted& n) { return !n.Connection; });
    noted_.push_back(TNoted{sender, signal.methodIndex(), connection});
}

int TAppSignals::LiveConnections(const QObject& sender, const QMetaMethod& signal)
{
    int count = 0;
    for (const TAppSignals* listener : Everyone())
        for (const TNoted& n : listener->noted_)
            if (n.Sender == &sender && n.Signal == signal.methodIndex() && n.Connection)
                ++count;
    return count;
}
