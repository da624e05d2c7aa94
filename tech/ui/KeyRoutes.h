#pragma once
// Keyboard routes: the keys a window names for a button that is out of the Tab chain and shows
// no letter (an answer's mark chosen by its digit, an option's box ticked by the command of the
// focused option), which the window checks take as the button's key; and Alt letters for menu
// items whose captions come from elsewhere (registered commands and tools).

#include <QSet>
#include <QString>

class QAbstractButton;
class QKeySequence;
class QMenu;
class QWidget;

// Names the keys that do what the button does.
void SetKeyRoute(QAbstractButton& button, const QKeySequence& keys);

// The lower-cased letter after a single "&" of text; empty without one.
QString AltLetterOf(const QString& text);
// The lower-cased letters the items of the menu are chosen by.
QSet<QString> MenuLetters(const QMenu& menu);
// The lower-cased Alt letters the window's buttons, labels, tabs and menu bar use.
QSet<QString> WindowLetters(const QWidget& window);
// The caption with an Alt letter none of taken is: the first letter of a word, else any of
// its letters; a caption with a letter, or without a free one, stays as it is.
QString WithFreeLetter(const QString& caption, const QSet<QString>& taken);
// Gives every item of the menu (and of its submenus) without a letter a free one; items that
// have one keep it.
void GiveMenuLetters(QMenu& menu);
