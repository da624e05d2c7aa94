#pragma once
// Questions of every kind for the view tests, a window with a view host, and drags of cards by
// mouse events sent to the cards themselves.

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelVisual/DragQuestionForm.h"
#include "mod/paperUi/PaperViewer.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

// The colour of a choice or a target under the mouse.
inline const QColor kLightBlue(153, 204, 255);

// A child widget of the given class and object name; a missing one fails the test.
template <class W>
W& Child(QWidget& parent, const char* name)
{
    W* w = parent.findChild<W*>(name);
    if (!w)
        throw Exception(std::string("no widget ") + name);
    return *w;
}

// A paper with text and, when asked, a small picture after it.
inline void FillPaper(TPaper& paper, const std::string& text, bool picture = false)
{
    paper.SetText(text);
    if (!picture)
        return;
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    for (int i = 0; i < 32; ++i)
        image.setPixel(i, i, qRgb(255, 255, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    auto gpo = std::make_unique<TGPO>();
    TFastStringStream stream(bytes.toStdString());
    gpo->SetGraphic(kPngGraphicClass, stream);
    paper.AddObject(std::move(gpo));
}

inline std::unique_ptr<TSimpleQuestion> SimpleQuestion(const std::string& text)
{
    auto q = std::make_unique<TSimpleQuestion>();
    FillPaper(q->GetQuestion(), text);
    return q;
}

inline std::unique_ptr<TTestQuestion> ChoiceQuestion(const std::string& text,
                                                     const std::vector<std::string>& options,
                                                     bool single, const TIntegerArray& chosen = {})
{
    auto q = std::make_unique<TTestQuestion>();
    FillPaper(q->GetQuestion(), text);
    for (const std::string& option : options)
        FillPaper(q->AddAnswer().GetPaper(), option);
    q->SetSingleChoice(single);
    q->GetTestState().SetAnswers(chosen);
    return q;
}

inline void AddItems(TContentPackage& package, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        auto item = std::make_unique<TContentItem>();
        FillPaper(item->Content(), text);
        package.Add(std::move(item));
    }
}

inline std::unique_ptr<TSequenceQuestion> SequenceQuestion(const std::vector<std::string>& items,
                                                           TIntegerArray answer)
{
    auto q = std::make_unique<TSequenceQuestion>();
    FillPaper(q->GetQuestion(), "Расположите события в порядке их наступления.");
    AddItems(q->GetSequence(), items);
    q->GetSequenceState().SetAnswer(std::move(answer));
    return q;
}

inline std::unique_ptr<TBindQuestion> BindQuestion(const std::vector<std::string>& left,
                                                   const std::vector<std::string>& right,
                                                   TIntegerArray answer)
{
    auto q = std::make_unique<TBindQuestion>();
    FillPaper(q->GetQuestion(), "Сопоставьте страны и их столицы.");
    AddItems(q->GetLeft(), left);
    AddItems(q->GetRight(), right);
    q->GetBindState().SetAnswer(std::move(answer));
    return q;
}

inline std::unique_ptr<TArrangeQuestion> ArrangeQuestion(const std::vector<std::string>& titles,
                                                         const std::vector<std::string>& items,
                                                         TIntegerArray answer)
{
    auto q = std::make_unique<TArrangeQuestion>();
    FillPaper(q->GetQuestion(), "Распределите слова по частям речи.");
    for (const std::string& title : titles) {
        auto category = std::make_unique<TArrangeCategory>();
        FillPaper(category->Title().Content(), title);
        q->AddCategory(std::move(category));
    }
    AddItems(q->GetRight(), items);
    q->GetArrangeState().SetAnswer(std::move(answer));
    return q;
}

// A window holding a view host, shown and active.
class TViewWindow {
public:
    explicit TViewWindow(QSize size = {600, 500})
    {
        window_.setObjectName("ViewWindow");
        window_.resize(size);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        host_ = new TQuestionViewHost(&window_);
        layout->addWidget(host_);
    }

    // The host's view for question, the window shown and active.
    template <class T>
    T& Show(TQuestion& question, bool readOnly = false)
    {
        host_->SetQuestion(&question, readOnly);
        window_.show();
        window_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
        QApplication::processEvents();
        auto* view = dynamic_cast<T*>(host_->Form());
        EXPECT_NE(view, nullptr) << host_->Error();
        return *view;
    }

    QWidget& Window() { return window_; }
    TQuestionViewHost& Host() { return *host_; }

private:
    QWidget window_;
    TQuestionViewHost* host_;
};

// The top left that puts a card 2 pixels inside rect, as a drop into a slot does.
inline QPoint Inside(const QRect& rect)
{
    return rect.topLeft() + QPoint(2, 2);
}

// A drag of one card, step by step: positions are the card's top left in the visible area of
// the items box.
class TCardDrag {
public:
    TCardDrag(TDragQuestionForm& view, int card) : view_(view), card_(view.Card(card))
    {
        QWidget* port = card_.viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, kGrab);
        pressGlobal_ = port->mapToGlobal(kGrab);
        pressVisible_ = card_.mapTo(view.ItemsBox().viewport(), QPoint(0, 0));
        last_ = pressGlobal_;
    }

    void MoveTo(const QPoint& visibleTopLeft)
    {
        last_ = pressGlobal_ + (visibleTopLeft - pressVisible_);
        QTest::mouseMove(card_.viewport(), card_.viewport()->mapFromGlobal(last_));
    }
    // target in content coordinates of the box, as the layout gives them.
    void MoveToContent(const QPoint& target) { MoveTo(target + view_.ItemsBox().widget()->pos()); }
    void Release()
    {
        QTest::mouseRelease(card_.viewport(), Qt::LeftButton, {},
                            card_.viewport()->mapFromGlobal(last_));
    }
    // Where the card is now, in the visible area.
    QRect Visible() const
    {
        return {card_.mapTo(view_.ItemsBox().viewport(), QPoint(0, 0)), card_.size()};
    }

private:
    static constexpr QPoint kGrab{4, 4};
    TDragQuestionForm& view_;
    TPaperViewer& card_;
    QPoint pressGlobal_;
    QPoint pressVisible_;
    QPoint last_;
};

// A whole drag: press, a move that brings the card's top left to target (content coordinates)
// and the release there.
inline void DragCard(TDragQuestionForm& view, int card, const QPoint& target)
{
    TCardDrag drag(view, card);
    drag.MoveToContent(target);
    drag.Release();
}
