#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "tech/ui/CommandIcons.h"
#include "tech/ui/ListUtils.h"
#include "tech/ui/ReadableColour.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// The desktop's palette for the scope of a test.
class TPaletteScope {
public:
    explicit TPaletteScope(const QPalette& palette) : before_(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~TPaletteScope() { QApplication::setPalette(before_); }

private:
    QPalette before_;
};

QPalette LightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    return p;
}

// A class picture as the old bitmaps draw it, on a magenta ground that the loader makes
// transparent: black lines (a cross and a bar) beside a small white box with a black frame.
std::string BlackLinedBitmap()
{
    QImage image(16, 16, QImage::Format_RGB888);
    image.fill(QColor(255, 0, 255));
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(1, 1, 3, 4);
    p.drawLine(6, 2, 14, 12);
    p.drawLine(14, 2, 6, 12);
    p.drawLine(1, 14, 14, 14);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

class CommandIconsTest : public TUiTest {};

// Every drawn picture stands out from the window on the light and on the dark palette.
TEST_F(CommandIconsTest, DrawnPicturesReadOnLightAndDarkPalettes)
{
    const struct {
        const char* Look;
        QPalette Palette;
    } looks[] = {{"light", LightPalette()}, {"dark", TUiTestEnvironment::DarkPalette()}};
    for (const auto& look : looks) {
        TPaletteScope scope(look.Palette);
        const QColor window = look.Palette.color(QPalette::Window);
        for (int i = 0; i <= static_cast<int>(TCommandIcon::ChangedOptions); ++i) {
            const auto icon = static_cast<TCommandIcon>(i);
            for (int side : {16, 32})
                EXPECT_GE(WindowChecks::OutlineShareReading(
                              DrawnCommandIcon(icon).pixmap(QSize(side, side)).toImage(), window),
                          WindowChecks::kLeastOutlineShare)
                    << look.Look << " " << CommandIconName(icon) << " at " << side;
        }
    }
}

// A class's bitmap, drawn in black lines for a light window: as it is there, with light lines
// on a dark palette, in the palette of the moment it is drawn.
TEST_F(CommandIconsTest, ClassBitmapsReadOnADarkPaletteAndStayAsTheyAreOnALightOne)
{
    const std::string bytes = BlackLinedBitmap();
    const QImage original = LoadTransparentBitmap(bytes);
    EXPECT_EQ(qAlpha(original.pixel(0, 0)), 0) << "the ground is transparent";
    const QIcon icon = TransparentBitmapIcon(bytes);
    const QColor dark = TUiTestEnvironment::DarkPalette().color(QPalette::Window);
    EXPECT_LT(WindowChecks::OutlineShareReading(original, dark), WindowChecks::kLeastOutlineShare)
        << "the probe is a picture that melts into the dark window";
    {
        TPaletteScope scope(LightPalette());
        EXPECT_EQ(icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32),
                  original);
    }
    {
        TPaletteScope scope(TUiTestEnvironment::DarkPalette());
        for (qreal scale : {1.0, 2.0}) {
            const QPixmap shown = icon.pixmap(QSize(16, 16), scale);
            EXPECT_GE(WindowChecks::OutlineShareReading(shown.toImage(), dark),
                      WindowChecks::kLeastOutlineShare)
                << scale;
        }
        // The white box keeps its inside; its frame and the lines turn light.
        const QImage shown = icon.pixmap(QSize(16, 16)).toImage();
        EXPECT_EQ(QColor(shown.pixel(2, 3)), QColor(Qt::white));
        for (QPoint line : {QPoint(1, 3), QPoint(10, 7), QPoint(8, 14)})
            EXPECT_GT(QColor(shown.pixel(line)).lightness(), 128) << line.x() << "," << line.y();
        // Disabled it is greyed as the style greys any picture.
        EXPECT_NE(icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage(), shown);
    }
    EXPECT_TRUE(TransparentBitmapIcon("").isNull());
}

// The window checks find a black-lined picture on a dark window wherever it is shown (a
// label's, a button's, a list row's), and none once it is drawn readable.
TEST_F(CommandIconsTest, WindowChecksFindPicturesThatMeltIntoADarkWindow)
{
    TPaletteScope scope(TUiTestEnvironment::DarkPalette());
    const std::string bytes = BlackLinedBitmap();
    for (const bool readable : {false, true}) {
        const QIcon icon = readable ? TransparentBitmapIcon(bytes)
                                    : QIcon(QPixmap::fromImage(LoadTransparentBitmap(bytes)));
        QDialog d;
        auto* layout = new QVBoxLayout(&d);
        auto* picture = new QLabel(&d);
        picture->setObjectName("imgClass");
        picture->setPixmap(icon.pixmap(QSize(16, 16)));
        auto* button = new QToolButton(&d);
        button->setObjectName("tbClass");
        button->setIcon(icon);
        button->setFocusPolicy(Qt::NoFocus);
        auto* list = new QListWidget(&d);
        list->setObjectName("lvClasses");
        list->setAccessibleName("Классы");
        new QListWidgetItem(icon, "Вопрос", list);
        for (QWidget* w : std::initializer_list<QWidget*>{picture, button, list})
            layout->addWidget(w);
        d.show();
        std::string faults;
        for (const std::string& f : FindWindowFaults(d))
            faults += f + "\n";
        for (const char* who : {"QLabel imgClass: picture melts into #2b2b2b",
                                "QToolButton tbClass: picture melts into #2b2b2b",
                                "QListWidget lvClasses row \"Вопрос\": picture melts into #1e1e1e"})
            EXPECT_EQ(faults.find(who) == std::string::npos, readable) << who << "\n" << faults;
    }
}

// A theme's icon keeps its name through the wrapping that makes it readable.
TEST_F(CommandIconsTest, ReadableIconKeepsTheNameAndTheSizes)
{
    QImage black(16, 16, QImage::Format_ARGB32);
    black.fill(Qt::transparent);
    QPainter(&black).fillRect(4, 4, 8, 8, Qt::black);
    const QIcon readable = ReadableIcon(QIcon(QPixmap::fromImage(black)));
    EXPECT_EQ(readable.actualSize(QSize(16, 16)), QSize(16, 16));
    EXPECT_TRUE(ReadableIcon(QIcon()).isNull());
    EXPECT_EQ(CommandIcon(TCommandIcon::Copy).name().toStdString(), "edit-copy");
    TPaletteScope scope(TUiTestEnvironment::DarkPalette());
    EXPECT_GE(WindowChecks::OutlineShareReading(
                  readable.pixmap(QSize(16, 16)).toImage(),
                  TUiTestEnvironment::DarkPalette().color(QPalette::Window)),
              WindowChecks::kLeastOutlineShare);
}

}  // namespace
