#pragma once
// Keyboard routes: the keys a window names for a button that is out of the Tab chain and shows
// no letter (an answer's mark chosen by its digit, an option's box ticked by the command of the
// focused option), and the commands that do what a button does, which the window checks take
// as the button's keys; commands' keys shown in their hints; menu items that run a command under
// a caption of their own; and Alt letters for menu items whose captions come from elsewhere
// (registered commands and tools).

#include <QKeySequence>
#include <QList>
#include <QSet>
#include <QString>
#include <initializer_list>

class QAbstractButton;
class QAction;
class QLineEdit;
class QMenu;
class QWidget;

// Names the keys that do what the button does.
void SetKeyRoute(QAbstractButton& button, const QKeySequence& keys);
// Names the commands that do what the button does (instead of those it named before): their
// shortcuts and menu items reach it. A button that runs one of two commands, as its state
// decides, names both.
void SetCommandRoute(QAbstractButton& button, std::initializer_list<QAction*> commands);
// The commands the button names (those still there).
QList<QAction*> CommandRoutesOf(const QAbstractButton& button);

// A menu item that runs the command under a caption of its own, enabled with it.
QAction* AddCommandItem(QMenu& menu, const QString& caption, QAction& command);
// The command such a menu item runs, or null.
QAction* CommandOfItem(const QAction& item);

// The commands become the menu the widget opens by the Menu key, Shift+F10 or a right click, in
// this order (null for a separator); each gets a letter of its own in it where it has none.
void SetContextCommands(QWidget& owner, std::initializer_list<QAction*> commands);
void SetContextCommands(QWidget& owner, const QList<QAction*>& commands);

// The field's own menu (undo, cut, copy...) followed by the commands, each with a letter of its
// own: the menu the Menu key, Shift+F10 or a right click opens in the field.
void AddCommandsToFieldMenu(QLineEdit& field, std::initializer_list<QAction*> commands);

// Gives the command its keys and shows the first in its hint: "Печать (Ctrl+P)".
void SetCommandKeys(QAction& command, const QKeySequence& keys);
void SetCommandKeys(QAction& command, QKeySequence::StandardKey keys);
// The hint with the key after it: "Печать (Ctrl+P)"; the hint alone without a key.
QString HintWithKey(const QString& hint, const QKeySequence& key);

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
