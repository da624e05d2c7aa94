// Paper viewer: layout and paint of a 200-page paper (text and a picture per page) and typing
// at its end. The anchor, measured in the same run, decodes the paper's text to code points
// once: the least any layout has to do.

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QKeyEvent>
#include <QPixmap>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "mod/paperUi/PaperViewer.h"
#include "tech/core/Utf8.h"
#include "tech/core/ProcessUtils.h"

namespace {

// The double representation keeps fractions of a millisecond, which an integer duration would
// drop; a short anchor would otherwise round to 0.
double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Encodes a single flat picture in memory. main calls this once and hands the same bytes to all
// 200 pages.
std::string PngBytes()
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes.toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    // A platform chosen in the environment wins. The default has to be set before QApplication is
    // constructed, because Qt picks its platform plugin there.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // On Unix this constructor takes over the environment's locale, so the numeric locale can only
    // be put back to C after it.
    QApplication app(argc, argv);
    // Figures are written with a point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    using Clock = std::chrono::steady_clock;

    TPaperViewer viewer;
    viewer.resize(700, 500);
    viewer.show();
    const std::string line =
        "Текст вопроса для проверки раскладки: слова разной длины и знаки, abc 123. ";
    const std::string png = PngBytes();
    {
        TPaperUpdate update(viewer.Paper());
        // The line has 75 code points, so 40 repeats append 3,000 per page and 600,000 over the
        // 200 pages.
        for (int page = 0; page < 200; ++page) {
            std::string text;
            for (int i = 0; i < 40; ++i)
                text += line;
            viewer.Paper().AppendText(text);
            auto picture = std::make_unique<TGPO>();
            // A fresh stream for each page, so that reading starts at the first byte of the PNG
            // again.
            TFastStringStream stream(png);
            picture->SetGraphic(kPngGraphicClass, stream);
            viewer.Paper().AddObject(std::move(picture));
            viewer.Paper().AddObject(std::make_unique<TLPO>());
        }
    }

    auto t0 = Clock::now();
    size_t codePoints = 0;
    // The cast picks out the text runs and passes over the other objects. The sum is printed at
    // the end, so the decoding cannot be optimised away.
    for (int i = 0; i < viewer.Paper().GetObjectCount(); ++i)
        if (const auto* run = dynamic_cast<const TTPO*>(&viewer.Paper().GetObjects(i)))
            codePoints += Utf8ToU32(run->Text()).size();
    const double anchor = Ms(Clock::now() - t0);

    t0 = Clock::now();
    // A layout made earlier, for instance by show(), must not shorten the measured one. The result
    // is held by reference: the line and block counts printed below are read after the typing,
    // while codePoints was counted before it.
    viewer.Editor().ForgetLayout();
    const TPaperLayout& layout = viewer.Editor().Layout();
    const double layoutMs = Ms(Clock::now() - t0);

    t0 = Clock::now();
    // Creating the pixmap counts towards the first paint; the later paints reuse it. render()
    // paints at once, without an event loop.
    QPixmap target(viewer.size());
    viewer.render(&target);
    const double paintMs = Ms(Clock::now() - t0);

    viewer.setFocus();
    // The caret goes behind the last position, so that the keys below type at the end of the
    // paper.
    viewer.Editor().SetCaretPosition(viewer.Paper().GetLength());
    // The second paint of the same view: pictures decoded, glyphs cached.
    t0 = Clock::now();
    viewer.render(&target);
    const double repaintMs = Ms(Clock::now() - t0);
    const int keys = 50;
    t0 = Clock::now();
    for (int i = 0; i < keys; ++i) {
        // The key code is 0 and the letter travels in the event's text. sendEvent delivers
        // directly and does not take ownership, so the event may live on the stack.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString("ж"));
        QApplication::sendEvent(&viewer, &press);
        (void)viewer.Editor().Layout();
        viewer.render(&target);
    }
    // A mean, unlike the single timings above: 100 ms for the 50 keys gives 2 ms per key.
    const double keyMs = Ms(Clock::now() - t0) / keys;
    const int placed = viewer.Editor().Layout().PlacedBlocks();

    std::printf("paper: %zu code points, %zu lines, %zu blocks\n", codePoints,
                layout.Lines().size(), layout.Blocks().size());
    std::printf("anchor (decode text once): %.2f ms\n", anchor);
    std::printf("layout: %.2f ms (%.1f x anchor)\n", layoutMs, layoutMs / anchor);
    std::printf("first paint of the view: %.2f ms, repaint: %.2f ms\n", paintMs, repaintMs);
    std::printf("keystroke at the end (edit, layout, paint): %.2f ms (%.1f x anchor)\n", keyMs,
                keyMs / anchor);
    std::printf("blocks placed again by the last keystroke: %d of %zu\n", placed,
                viewer.Editor().Layout().Blocks().size());
    return 0;
}
