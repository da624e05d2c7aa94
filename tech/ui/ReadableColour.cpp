#include "tech/ui/ReadableColour.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <cmath>

namespace {

double Linear(double component)
{
    return component <= 0.04045 ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

QColor WithLightness(const QColor& fixed, double lightness)
{
    const QColor hsl = fixed.toHsl();
    // An achromatic colour has no hue of its own (-1); any will do then.
    const float hue = hsl.hslHueF() < 0 ? 0.0f : hsl.hslHueF();
    const QColor result =
        QColor::fromHslF(hue, hsl.hslSaturationF(), static_cast<float>(lightness));
    // In whole steps of the screen's channels, as it is drawn.
    return QColor::fromRgb(result.rgb());
}

// What the eye sees of a colour laid over an opaque background.
QColor Opaque(const QColor& colour, const QColor& background)
{
    const QColor top = colour.toRgb();
    if (top.alpha() == 255)
        return top;
    const QColor under = background.toRgb();
    const double a = top.alphaF();
    auto mix = [a](double t, double u) { return static_cast<float>(t * a + u * (1 - a)); };
    return QColor::fromRgb(QColor::fromRgbF(mix(top.redF(), under.redF()),
                                            mix(top.greenF(), under.greenF()),
                                            mix(top.blueF(), under.blueF()))
                               .rgb());
}

// Below the middle grey of contrast: a colour reads better lighter than darker there.
bool OnDark(const QColor& background)
{
    return Luminance(background) < 0.18;
}

const char* const kFixedColourProperty = "oxFixedTextColour";

// What the widget's text is drawn on: a field's background, a push or tool button's face (a
// flat tool button shows it under the mouse and while checked), else the window's background.
QPalette::ColorRole Ground(const QWidget& widget)
{
    if (qobject_cast<const QLineEdit*>(&widget) ||
        qobject_cast<const QAbstractScrollArea*>(&widget))
        return QPalette::Base;
    if (qobject_cast<const QPushButton*>(&widget) || qobject_cast<const QToolButton*>(&widget))
        return QPalette::Button;
    return QPalette::Window;
}

// The middle of a container's face as the style paints it over the window's colour: a tab
// page's pane (lighter than the window in some styles), a group box's inside (shaded a little).
template <typename TOption>
QColor FaceColour(const QWidget& container, QStyle::PrimitiveElement face,
                  QPalette::ColorGroup group)
{
    constexpr int kSide = 64;  // room for a group box's title above its frame
    TOption option;
    option.initFrom(&container);
    option.palette.setCurrentColorGroup(group);
    option.rect = QRect(0, 0, kSide, kSide);
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(container.palette().color(group, QPalette::Window));
    QPainter painter(&image);
    container.style()->drawPrimitive(face, &option, &painter, &container);
    painter.end();
    return image.pixelColor(kSide / 2, kSide * 3 / 4);
}

// The colour the widget's text is painted on: its own face where it has one (Ground), else
// the nearest background filled under it: its own or an ancestor's, a tab page's pane, a group
// box's inside, the window's.
QColor GroundColour(const QWidget& widget, QPalette::ColorGroup group)
{
    const QPalette::ColorRole role = Ground(widget);
    if (role != QPalette::Window)
        return widget.palette().color(group, role);
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        if (w->autoFillBackground())
            return w->palette().color(group, w->backgroundRole());
        if (qobject_cast<const QTabWidget*>(w))
            return FaceColour<QStyleOptionTabWidgetFrame>(*w, QStyle::PE_FrameTabWidget, group);
        if (qobject_cast<const QGroupBox*>(w))
            return FaceColour<QStyleOptionFrame>(*w, QStyle::PE_FrameGroupBox, group);
        if (w->isWindow())
            break;
    }
    return widget.palette().color(group, QPalette::Window);
}

const char* const kOwnPaletteProperty = "oxOwnTextPalette";

constexpr QPalette::ColorRole kTextRoles[] = {QPalette::WindowText, QPalette::ButtonText,
                                              QPalette::Text};

// The resolve bit of one colour: set roles are kept through palette changes, unset ones come
// from the parent.
QPalette::ResolveMask RoleBit(QPalette::ColorGroup group, QPalette::ColorRole role)
{
    QPalette probe;
    probe.setResolveMask(0);
    probe.setColor(group, role, Qt::black);
    return probe.resolveMask();
}

// Gives the text roles back to what the widget had before its first fixed colour: its own
// where it set them, else the parent's, which then follow the parent's changes again.
void RestoreOwnText(QWidget& widget)
{
    const QVariant saved = widget.property(kOwnPaletteProperty);
    if (!saved.isValid())
        return;
    const QPalette own = saved.value<QPalette>();
    QPalette palette = widget.palette();
    QPalette::ResolveMask cleared = 0;
    for (QPalette::ColorRole role : kTextRoles)
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            if (own.isBrushSet(group, role))
                palette.setBrush(group, role, own.brush(group, role));
            else
                cleared |= RoleBit(group, role);
        }
    palette.setResolveMask(palette.resolveMask() & ~cleared);
    widget.setProperty(kOwnPaletteProperty, QVariant());
    widget.setPalette(palette);
}

void ApplyFixedColour(QWidget& widget, const QColor& fixed)
{
    if (!fixed.isValid()) {
        RestoreOwnText(widget);
        return;
    }
    if (!widget.property(kOwnPaletteProperty).isValid())
        widget.setProperty(kOwnPaletteProperty, QVariant(widget.palette()));
    QPalette palette = widget.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor background = GroundColour(widget, group);
        const QColor readable = ReadableColour(fixed, background);
        for (QPalette::ColorRole role : kTextRoles)
            palette.setColor(group, role, readable);
    }
    if (palette != widget.palette())
        widget.setPalette(palette);
}

// Puts the readable colour back after the palette changed under the widget (a new desktop
// palette, a new parent).
class TFixedColourKeeper : public QObject {
public:
    explicit TFixedColourKeeper(QWidget& widget) : QObject(&widget), widget_(&widget)
    {
        setObjectName("FixedColourKeeper");
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && !applying_ &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)) {
            const QColor fixed = widget_->property(kFixedColourProperty).value<QColor>();
            if (fixed.isValid()) {
                applying_ = true;
                ApplyFixedColour(*widget_, fixed);
                applying_ = false;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> widget_;
    bool applying_ = false;
};

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableColour(const QColor& fixed, const QColor& background, double minimum)
{
    if (!fixed.isValid())
        return fixed;
    // A half-transparent colour (the palette's placeholder grey) reads as what it makes of the
    // background, not as its own channels.
    const QColor seen = Opaque(fixed, background);
    if (ContrastRatio(seen, background) >= minimum)
        return seen;
    const bool lighten = OnDark(background);
    const double from = seen.toHsl().lightnessF();
    const double to = lighten ? 1.0 : 0.0;
    if (ContrastRatio(WithLightness(seen, to), background) < minimum)
        return WithLightness(seen, to);
    // The contrast grows steadily on the way to the extreme: find the nearest lightness that
    // reads.
    double near = from;
    double far = to;
    for (int i = 0; i < 30; ++i) {
        const double middle = (near + far) / 2;
        if (ContrastRatio(WithLightness(seen, middle), background) >= minimum)
            far = middle;
        else
            near = middle;
    }
    return WithLightness(seen, far);
}

void SetFixedTextColour(QWidget& widget, const QColor& fixed)
{
    widget.setProperty(kFixedColourProperty, fixed.isValid() ? QVariant(fixed) : QVariant());
    if (fixed.isValid() &&
        !widget.findChild<QObject*>("FixedColourKeeper", Qt::FindDirectChildrenOnly))
        new TFixedColourKeeper(widget);
    ApplyFixedColour(widget, fixed);
}

QImage ReadablePicture(const QImage& picture, const QColor& background)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    // Drawn for a light window: there they read as they were drawn.
    if (!OnDark(background))
        return out;
    const QImage in = out;
    const int w = in.width();
    const int h = in.height();
    auto ground = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h || qAlpha(in.pixel(x, y)) < 128;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (ground(x, y))
                continue;
            bool outline = false;
            for (int dy = -1; dy <= 1 && !outline; ++dy)
                for (int dx = -1; dx <= 1 && !outline; ++dx)
                    outline = ground(x + dx, y + dy);
            if (!outline)
                continue;
            const QColor pixel = QColor::fromRgba(in.pixel(x, y));
            if (ContrastRatio(Opaque(pixel, background), background) >= kPictureContrast)
                continue;
            QColor readable = ReadableColour(pixel, background);
            readable.setAlpha(pixel.alpha());
            out.setPixel(x, y, readable.rgba());
        }
    return out;
}
