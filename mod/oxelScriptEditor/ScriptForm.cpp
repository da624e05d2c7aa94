/*
 * Shows a script modifier's text in a small code editor and writes it back on commit. Init checks
 * the modifier's lines and fills the editor, and Commit reads the lines, checks them again and
 * hands them to the modifier. The editor keeps its own font, colours and key handling, a
 * highlighter attached to its document colours the text, and a status bar follows the caret.
 */
#include "mod/oxelScriptEditor/ScriptForm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelScriptEditor/PascalHighlighter.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

OX_REGISTER_CLASS(ToxmodScriptForm);

namespace {

// Used both for the blanks the Tab key inserts and for the width at which tab characters in a
// script are shown.
constexpr int kTabWidth = 2;

// Lines the editor can neither show nor store faithfully: a character of code 0, or bytes
// that are not text (they would come back changed).
void CheckScriptLines(const std::vector<std::string>& lines)
{
    // Throws at the first bad line, so callers check before they pass the lines on.
    for (const std::string& line : lines)
        if (line.find('\0') != std::string::npos || !Utf8Valid(line))
            throw Exception("Недопустимый символ в тексте сценария.");
}

QString LeadingBlanks(const QString& text)
{
    int n = 0;
    while (n < text.size() && (text[n] == u' ' || text[n] == u'\t'))
        ++n;
    return text.left(n);
}

}  // namespace

// ---- the code editor

TScriptEdit::TScriptEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName("edtScript");
    setAccessibleName(QString::fromUtf8("Текст сценария"));
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(false);
    viewport()->setCursor(Qt::IBeamCursor);

    QFont font(QStringLiteral("Courier New"), 10);
    font.setStyleHint(QFont::TypeWriter);  // a monospaced face where that one is missing
    setFont(font);
    setTabStopDistance(QFontMetricsF(font).horizontalAdvance(u' ') * kTabWidth);

    // The editor's own colours, whatever the desktop's palette: white on black, the
    // selection black on white.
    QPalette p = palette();
    // All three groups are set, or the colours would change when the window loses focus or the
    // editor is disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Qt::black);
        p.setColor(group, QPalette::Text, Qt::white);
        p.setColor(group, QPalette::Highlight, Qt::white);
        p.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    setPalette(p);
}

std::vector<std::string> TScriptEdit::Lines() const
{
    std::vector<std::string> lines;
    const QTextDocument& doc = *document();
    // An empty document still has one block, which would otherwise be stored as one empty line. A
    // single line of blanks passes this test and is stored as one empty line.
    if (doc.blockCount() == 1 && doc.firstBlock().text().isEmpty())
        return lines;
    for (QTextBlock b = doc.firstBlock(); b.isValid(); b = b.next()) {
        QString text = b.text();
        qsizetype end = text.size();
        // Trailing blanks are dropped, so "x := 1;  " is stored as "x := 1;"; leading ones stay.
        while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
            --end;
        text.truncate(end);
        lines.push_back(text.toStdString());
    }
    return lines;
}

void TScriptEdit::SetLines(const std::vector<std::string>& lines)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines)
        list.push_back(QString::fromStdString(line));
    // Line breaks go only between lines, so three lines make three blocks and no empty one
    // follows. Setting the text also clears the undo history.
    setPlainText(list.join(u'\n'));
}

void TScriptEdit::keyPressEvent(QKeyEvent* event)
{
    // Enter on the numeric pad carries the keypad modifier; without masking it, that key would
    // miss the indenting below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!isReadOnly() && mods == Qt::NoModifier) {
        if (event->key() == Qt::Key_Tab) {
            // Replaces the selection, if there is one.
            insertPlainText(QString(kTabWidth, u' '));
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            QTextCursor cursor = textCursor();
            // Only blanks left of the caret are copied. With the caret after two of four leading
            // blanks, the new line gets two and the two to the right move down with the text,
            // which keeps its indent of four.
            const QString indent =
                LeadingBlanks(cursor.block().text().left(cursor.positionInBlock()));
            cursor.insertText(u'\n' + indent);
            // textCursor() returned a copy, so the moved caret has to be set back.
            setTextCursor(cursor);
            ensureCursorVisible();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---- the form

ToxmodScriptForm::ToxmodScriptForm()
{
    setObjectName("oxmodScriptForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    edtScript_ = new TScriptEdit(this);
    layout->addWidget(edtScript_, 1);
    // Belongs to the document and is deleted with it.
    highlighter_ = new TPascalHighlighter(edtScript_->document());

    stbMain_ = new QStatusBar(this);
    stbMain_->setObjectName("stbMain");
    stbMain_->setSizeGripEnabled(false);
    lblPosition_ = new QLabel(stbMain_);
    lblPosition_->setObjectName("lblPosition");
    lblPosition_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblPosition_->setMinimumWidth(80);
    lblState_ = new QLabel(stbMain_);
    lblState_->setObjectName("lblState");
    lblState_->setMinimumWidth(50);
    stbMain_->addWidget(lblPosition_);
    stbMain_->addWidget(lblState_);
    layout->addWidget(stbMain_);

    connect(edtScript_, &QPlainTextEdit::cursorPositionChanged, this,
            &ToxmodScriptForm::ShowCaretPosition);
}

void ToxmodScriptForm::Init()
{
    TModifierEditorForm::Init();
    std::vector<std::string> lines;
    CastObject<ToxmodScript>(Modifier())->GetScript(lines);
    // Checked before the editor is filled, so a bad script is never shown in part.
    CheckScriptLines(lines);
    edtScript_->SetLines(lines);
    edtScript_->setReadOnly(!Editable());
    // Must follow setReadOnly, which sets the interaction flags itself and would undo these.
    if (!Editable())  // still to be selected and scrolled with the keys
        edtScript_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    // Filling the editor need not move the caret, and then no signal would set the label.
    ShowCaretPosition();
}

void ToxmodScriptForm::Commit()
{
    TModifierEditorForm::Commit();
    const std::vector<std::string> lines = edtScript_->Lines();
    // A throw here leaves the modifier's script as it was.
    CheckScriptLines(lines);
    CastObject<ToxmodScript>(Modifier())->SetScript(lines);
}

void ToxmodScriptForm::ShowCaretPosition()
{
    const QTextCursor cursor = edtScript_->textCursor();
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    // After two letters and one character stored as a surrogate pair the column is 4, not 5.
    const auto column = before.toUcs4().size() + 1;  // characters, not UTF-16 units
    lblPosition_->setText(QStringLiteral("%1:%2   ").arg(cursor.blockNumber() + 1).arg(column));
}
