#pragma once
// Listeners that follow a control's mouse: a control keeps a list of them and calls each one
// after its own handling of a press, a move and a release. The drag question forms listen to
// the paper viewers this way. A list holds its listeners and never owns them.

#include <Qt>
#include <algorithm>
#include <vector>

class QWidget;

// Keys and mouse buttons held during a mouse event; Double marks the second press of a double
// click.
struct TShiftState {
    Qt::KeyboardModifiers Keys;
    Qt::MouseButtons Buttons;
    bool Double = false;
    bool operator==(const TShiftState&) const = default;
};

class IMouseEvents {
public:
    virtual ~IMouseEvents() = default;
    // Coordinates are the sender's client coordinates.
    virtual void MouseDown(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x,
                           int y) = 0;
    virtual void MouseMove(QWidget* sender, TShiftState shift, int x, int y) = 0;
    virtual void MouseUp(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x,
                         int y) = 0;
};

// The list a control keeps. A listener that goes away before the control removes itself.
class TMouseListeners {
public:
    void Add(IMouseEvents& listener) { listeners_.push_back(&listener); }
    void Remove(IMouseEvents& listener) { std::erase(listeners_, &listener); }
    size_t Count() const { return listeners_.size(); }
    // A listener may remove itself or another one while being called; a removed one is not
    // called afterwards.
    void MouseDown(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x, int y) const
    {
        Each([&](IMouseEvents& l) { l.MouseDown(sender, button, shift, x, y); });
    }
    void MouseMove(QWidget* sender, TShiftState shift, int x, int y) const
    {
        Each([&](IMouseEvents& l) { l.MouseMove(sender, shift, x, y); });
    }
    void MouseUp(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x, int y) const
    {
        Each([&](IMouseEvents& l) { l.MouseUp(sender, button, shift, x, y); });
    }

private:
    template <class F>
    void Each(F call) const
    {
        const std::vector<IMouseEvents*> snapshot(listeners_);
        for (IMouseEvents* l : snapshot)
            if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
                call(*l);
    }

    std::vector<IMouseEvents*> listeners_;
};
