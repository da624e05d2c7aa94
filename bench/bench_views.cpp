// Question views: the question browser with 500 long questions, from the call to its first
// painted frame, next to a plain list widget filled with the same captions (the anchor); and a
// drop of a card in an ordering view of 50 cards with the re-layout and the repaint after it.

#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchTiming.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelVisual/QuestionBrowser.h"
#include "mod/oxelVisual/SequenceQuestionForm.h"
#include "mod/paperUi/PaperViewer.h"
#include "tech/core/ProcessUtils.h"
#include "tech/ui/DialogSeams.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    // The floating-point duration keeps fractions of a millisecond, which a short drop would
    // otherwise lose.
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    // Has to happen before QApplication is constructed, which loads the platform plugin. A
    // platform chosen by the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // On Unix the QApplication constructor adopts the user's locale, so this comes after it;
    // otherwise printf could write a decimal comma.
    std::setlocale(LC_NUMERIC, "C");

    std::vector<TBrowserQuestion> questions;
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "Длинный текст вопроса о свойствах функций и их графиков. ";
    for (int i = 0; i < 500; ++i)
        questions.push_back({text + std::to_string(i), i % 3 == 0});
    const QRect rect(100, 100, 500, 600);

    std::vector<double> anchor;
    std::vector<double> browser;
    for (int run = 0; run < 7; ++run) {
        auto t0 = Clock::now();
        {
            QListWidget list;
            list.setGeometry(rect);
            for (size_t i = 0; i < questions.size(); ++i)
                list.addItem(
                    QString::fromStdString(BrowserCaption(static_cast<int>(i), questions[i].Text)));
            list.show();
            // repaint() paints at once, without waiting for the event loop. The time is taken
            // before the block ends, so destroying the list is not counted.
            list.repaint();
            anchor.push_back(Ms(Clock::now() - t0));
        }
        t0 = Clock::now();
        double painted = 0;
        // Queued before the browser is shown, because the script acts on the dialog while the call
        // below is still running. It paints the first frame, stops the clock and then rejects the
        // dialog so that the call can return; closing is not timed.
        TModalDialog::QueueScript([&](QDialog& d) {
            d.repaint();
            painted = Ms(Clock::now() - t0);
            d.reject();
        });
        ShowQuestionBrowser(rect, questions, 430);
        browser.push_back(painted);
    }
    std::printf("question browser, 500 questions: %.2f ms to the first frame "
                "(plain list widget: %.2f ms)\n",
                Median(browser), Median(anchor));

    auto q = std::make_unique<TSequenceQuestion>();
    q->GetQuestion().SetText("Расположите элементы по порядку.");
    for (int i = 0; i < 50; ++i) {
        auto item = std::make_unique<TContentItem>();
        item->Content().SetText("Элемент последовательности номер " + std::to_string(i + 1));
        q->GetSequence().Add(std::move(item));
    }
    // -1 marks an empty slot, so all 50 start unfilled; the count at the end takes values from 0
    // up as filled.
    q->GetSequenceState().SetAnswer(TIntegerArray(50, -1));
    TSequenceQuestionForm view(*q);
    view.resize(800, 600);
    view.show();
    view.Shown();
    std::vector<double> drops;
    const TShiftState held{Qt::NoModifier, Qt::LeftButton};
    for (int run = 0; run < 21; ++run) {
        const int card = run % 50;
        TPaperViewer& c = view.Card(card);
        // Mouse coordinates are relative to the card, so its position is subtracted. The card is
        // held at (4, 4), and adding that puts its corner 2 pixels inside the slot. With a slot at
        // (300, 40) and a card at (20, 100) the target is (286, -54).
        const QPoint target = view.Layout().Targets[static_cast<size_t>(run % 10)].topLeft() +
                              QPoint(2, 2) - c.pos() + QPoint(4, 4);
        view.MouseDown(&c, Qt::LeftButton, held, 4, 4);
        view.MouseMove(&c, held, target.x(), target.y());
        // The press and the drag are already done, so only the release and the rendering are
        // timed.
        const auto t0 = Clock::now();
        view.MouseUp(&c, Qt::LeftButton, {Qt::NoModifier, Qt::NoButton}, target.x(), target.y());
        view.grab();  // renders the whole view, as the next frame does
        drops.push_back(Ms(Clock::now() - t0));
    }
    // Slots repeat after ten runs (run 10 aims card 10 at the slot of run 0), so this count is not
    // the number of drops.
    int placed = 0;
    for (const int32_t v : q->GetSequenceState().GetAnswer())
        placed += v >= 0 ? 1 : 0;
    std::printf(
        "ordering view, 50 cards: %.3f ms a drop with re-layout and repaint (%d slots filled)\n",
        Median(drops), placed);
    return 0;
}
