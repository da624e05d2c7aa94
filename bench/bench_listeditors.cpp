// The list kinds' editors at their limits with long texts: an ordering question of 50 items, a
// matching question of 40 pairs and 10 extra items (50 right items), a classification question
// of 100 items in 10 categories. Each figure is one command, from the click to the changed
// frames laid out and painted: a delete and a move in the middle of the list. The anchor is a
// scroll area of as many plain labels with the same texts, built and painted in the same run.
// Medians of several runs.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/ListQuestionEditors.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/ProcessUtils.h"

namespace {

constexpr int kRuns = 9;

std::string LongText(int i)
{
    std::string text;
    for (int k = 0; k < 8; ++k)
        text += "Длинный текст элемента списка с формулировкой из нескольких строк. ";
    return text + std::to_string(i);
}

void Fill(TContentPackage& package, int count, int first = 0)
{
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<TContentItem>();
        item->Content().SetText(LongText(first + i));
        package.Add(std::move(item));
    }
}

void Settle(QWidget& form)
{
    QApplication::processEvents();
    for (TEditorRowList* rows : form.findChildren<TEditorRowList*>())
        rows->LayOut();
    form.grab();  // paints the whole editor, as the next frame does
}

std::unique_ptr<TQuestionEditorForm> Open(TQuestion& q)
{
    auto form = TQuestionEditorForm::CreateForQuestion(q);
    form->resize(900, 1000);
    form->show();
    QApplication::setActiveWindow(form.get());
    form->Shown();
    Settle(*form);
    return form;
}

// Milliseconds of the action on the frame of row, until painted; restore puts the list back.
double Command(QWidget& form, TEditorRowList& rows, int row, int frame, const char* action,
               const std::function<void()>& restore)
{
    rows.Row(row).Frames()[static_cast<size_t>(frame)]->Viewer()->setFocus();
    Settle(form);
    QAction* a = form.findChild<QAction*>(action);
    const double ms = Ms([&] {
        a->trigger();
        Settle(form);
    });
    if (restore)
        restore();
    Settle(form);
    return ms;
}

double Anchor(int labels)
{
    return Ms([&] {
        QScrollArea area;
        auto* inner = new QWidget;
        auto* layout = new QVBoxLayout(inner);
        for (int i = 0; i < labels; ++i) {
            auto* label = new QLabel(QString::fromStdString(LongText(i)), inner);
            label->setWordWrap(true);
            label->setMinimumHeight(80);
            layout->addWidget(label);
        }
        area.setWidget(inner);
        area.resize(900, 1000);
        area.show();
        QApplication::processEvents();
        area.grab();
    });
}

void Report(const char* what, int frames, std::vector<double> del, std::vector<double> move)
{
    std::vector<double> anchor;
    for (int run = 0; run < kRuns; ++run)
        anchor.push_back(Anchor(frames));
    std::printf("%s (%d frames): delete %.1f ms, move %.1f ms (%d plain labels: %.1f ms)\n", what,
                frames, Median(std::move(del)), Median(std::move(move)), frames, Median(anchor));
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    {
        TSequenceQuestion q;
        q.GetQuestion().SetText(LongText(0));
        Fill(q.GetSequence(), 50);
        auto form = Open(q);
        auto& editor = static_cast<TSequenceQuestionEditorForm&>(*form);
        std::vector<double> del, move;
        for (int run = 0; run < kRuns; ++run) {
            del.push_back(Command(editor, editor.Rows(true), 25, 0, "actDeleteItem",
                                  [&] { editor.ActionByName("actAddItem")->trigger(); }));
            move.push_back(Command(editor, editor.Rows(true), 25, 0, "actMoveDown", nullptr));
        }
        Report("ordering, 50 items", 50, del, move);
    }
    {
        TBindQuestion q;
        q.GetQuestion().SetText(LongText(0));
        Fill(q.GetLeft(), 40);
        Fill(q.GetRight(), 50, 100);
        auto form = Open(q);
        auto& editor = static_cast<TBindQuestionEditorForm&>(*form);
        std::vector<double> del, move;
        for (int run = 0; run < kRuns; ++run) {
            del.push_back(Command(editor, editor.Rows(), 20, 1, "actDelete",
                                  [&] { editor.ActionByName("actAddPair")->trigger(); }));
            move.push_back(Command(editor, editor.Rows(), 20, 0, "actMoveDown", nullptr));
        }
        Report("matching, 40 pairs and 10 extras", 90, del, move);
    }
    {
        TArrangeQuestion q;
        q.GetQuestion().SetText(LongText(0));
        for (int c = 0; c < 10; ++c) {
            auto category = std::make_unique<TArrangeCategory>();
            category->Title().Content().SetText("Категория " + std::to_string(c + 1));
            Fill(category->Data(), 10, c * 10);
            q.AddCategory(std::move(category));
        }
        auto form = Open(q);
        auto& editor = static_cast<TArrangeQuestionEditorForm&>(*form);
        std::vector<double> del, move;
        // Row 56: an item of the sixth category.
        for (int run = 0; run < kRuns; ++run) {
            del.push_back(Command(editor, editor.Rows(), 56, 0, "actDelete",
                                  [&] { editor.ActionByName("actAddItem")->trigger(); }));
            move.push_back(Command(editor, editor.Rows(), 56, 0, "actMoveDown", nullptr));
        }
        Report("classification, 100 items in 10 categories", 110, del, move);
    }
    return 0;
}
