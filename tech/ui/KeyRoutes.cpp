/*
 * Keeps keyboard routes as dynamic properties on buttons and menu items, and hands out Alt letters
 * to captions. AltLetterOf reads the letter a caption has and WithFreeLetter marks an unused one.
 * The functions that letter a menu first collect the letters in use, then pass the items through
 * that pair and add each new letter to the set, so letters already chosen win over new ones
 * whatever the order of the items. Commands sit in the properties as QPointer, so one that is
 * deleted reads back as null.
 */
#include "tech/ui/KeyRoutes.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTabBar>
#include <QVariant>
#include <QWidget>

// "R&&D &Plan" gives "p": the doubled mark is passed over as a plain ampersand. A "&" that ends
// the text has nothing after it and counts as no letter.
QString AltLetterOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'&') {
            if (text[i + 1] == u'&') {
                // Steps onto the second mark, which the loop's own increment then passes;
                // otherwise it would be read as the start of a new pair.
                ++i;
                continue;
            }
            return text.mid(i + 1, 1).toLower();
        }
    return {};
}

namespace {

// The letters the items are chosen by (null items aside).
QSet<QString> LettersOf(const QList<QAction*>& items)
{
    QSet<QString> letters;
    for (const QAction* a : items)
        if (a)
            if (const QString letter = AltLetterOf(a->text()); !letter.isEmpty())
                letters.insert(letter);
    return letters;
}

// An item without a letter gets one none of taken is, which it takes.
void GiveFreeLetter(QAction& item, QSet<QString>& taken)
{
    if (!AltLetterOf(item.text()).isEmpty())
        return;
    item.setText(WithFreeLetter(item.text(), taken));
    // WithFreeLetter returns the caption unchanged when nothing is free, so the result is read
    // again before a letter is recorded.
    if (const QString letter = AltLetterOf(item.text()); !letter.isEmpty())
        taken.insert(letter);
}

// Letters need to differ only within one menu, so a submenu starts with a set of its own.
// GiveMenuLetters enters at depth 0 and the descent stops at depth 8, nine levels in all, which
// also bounds menus that lead back to themselves.
void GiveLetters(QMenu& menu, int depth)
{
    QSet<QString> taken = MenuLetters(menu);
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || a->text().isEmpty())
            continue;
        GiveFreeLetter(*a, taken);
        if (a->menu() && depth < 8)
            GiveLetters(*a->menu(), depth + 1);
    }
}

}  // namespace

using TCommandList = QList<QPointer<QAction>>;

void SetKeyRoute(QAbstractButton& button, const QKeySequence& keys)
{
    // The portable form does not change with the platform or the language, so whoever reads the
    // property must parse it as PortableText.
    button.setProperty("oxKeyRoute", keys.toString(QKeySequence::PortableText));
}

void SetCommandRoute(QAbstractButton& button, std::initializer_list<QAction*> commands)
{
    TCommandList list;
    for (QAction* command : commands)
        list.push_back(command);
    button.setProperty("oxCommands", QVariant::fromValue(list));
}

QList<QAction*> CommandRoutesOf(const QAbstractButton& button)
{
    QList<QAction*> commands;
    // The type asked for must stay the one SetCommandRoute stores. A button without the property
    // yields an empty list.
    for (const QPointer<QAction>& command : button.property("oxCommands").value<TCommandList>())
        if (command)
            commands.push_back(command);
    return commands;
}

// The caption and icon are taken once; only the enabled state is followed afterwards. Either
// connection ends by itself when the item or the command is destroyed.
QAction* AddCommandItem(QMenu& menu, const QString& caption, QAction& command)
{
    QAction* item = menu.addAction(command.icon(), caption);
    item->setEnabled(command.isEnabled());
    item->setProperty("oxCommand", QVariant::fromValue(QPointer<QAction>(&command)));
    QObject::connect(item, &QAction::triggered, &command, &QAction::trigger);
    QObject::connect(&command, &QAction::enabledChanged, item, &QAction::setEnabled);
    return item;
}

QAction* CommandOfItem(const QAction& item)
{
    // Null both for an item that AddCommandItem did not make and for one whose command has been
    // deleted.
    return item.property("oxCommand").value<QPointer<QAction>>();
}

void SetContextCommands(QWidget& owner, std::initializer_list<QAction*> commands)
{
    SetContextCommands(owner, QList<QAction*>(commands.begin(), commands.end()));
}

// The commands themselves are added, so a letter given here changes the command's text wherever
// else it is shown. A further call appends to the actions the owner already has.
void SetContextCommands(QWidget& owner, const QList<QAction*>& commands)
{
    owner.setContextMenuPolicy(Qt::ActionsContextMenu);
    QSet<QString> taken = LettersOf(commands);
    for (QAction* command : commands) {
        if (!command) {
            // The separator belongs to the owner and goes with it. Only the loop's copy of the
            // pointer changes, not the caller's list.
            command = new QAction(&owner);
            command->setSeparator(true);
        } else {
            GiveFreeLetter(*command, taken);
        }
        owner.addAction(command);
    }
}

void AddCommandsToFieldMenu(QLineEdit& field, std::initializer_list<QAction*> commands)
{
    field.setContextMenuPolicy(Qt::CustomContextMenu);
    const QList<QPointer<QAction>> list(commands.begin(), commands.end());
    // The field is also the connection's context, so the lambda cannot run after the field is
    // gone. The list is captured by value because the initializer list does not outlive this call.
    QObject::connect(&field, &QWidget::customContextMenuRequested, &field,
                     [&field, list](QPoint at) {
                         QMenu* menu = field.createStandardContextMenu();
                         // The caller owns the standard menu, and popup() returns at once, so the
                         // menu has to delete itself on closing.
                         menu->setAttribute(Qt::WA_DeleteOnClose);
                         menu->addSeparator();
                         // A checkable command goes in itself, which keeps its check mark; the
                         // others get an item of their own, so the letter lands on that item and
                         // not on the command.
                         for (QAction* command : list)
                             if (command && command->isCheckable())
                                 menu->addAction(command);
                             else if (command)
                                 AddCommandItem(*menu, command->text(), *command);
                         GiveMenuLetters(*menu);
                         menu->popup(field.mapToGlobal(at));
                     });
}

QString HintWithKey(const QString& hint, const QKeySequence& key)
{
    if (key.isEmpty())
        return hint;
    return hint + " (" + key.toString(QKeySequence::NativeText) + ")";
}

// The key is appended to the tool tip as it stands, so the text and tool tip should be settled
// first and the keys given once.
void SetCommandKeys(QAction& command, const QKeySequence& keys)
{
    const QString hint = command.toolTip();
    command.setShortcut(keys);
    command.setToolTip(HintWithKey(hint, keys));
}

void SetCommandKeys(QAction& command, QKeySequence::StandardKey keys)
{
    const QString hint = command.toolTip();
    command.setShortcuts(keys);
    // A standard key may have several shortcuts, or none on some platforms; shortcut() is the
    // first, and an empty one leaves the hint as it was.
    command.setToolTip(HintWithKey(hint, command.shortcut()));
}

QSet<QString> MenuLetters(const QMenu& menu)
{
    return LettersOf(menu.actions());
}

QSet<QString> WindowLetters(const QWidget& window)
{
    QSet<QString> letters;
    auto note = [&](const QString& text) {
        if (const QString letter = AltLetterOf(text); !letter.isEmpty())
            letters.insert(letter);
    };
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        // A dialog parented to this window is found among its children too, but it is a window
        // with Alt letters of its own.
        if (w->window() != &window)
            continue;
        if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            note(button->text());
        else if (const auto* label = qobject_cast<const QLabel*>(w); label && label->buddy())
            note(label->text());
        else if (const auto* group = qobject_cast<const QGroupBox*>(w))
            note(group->title());
        else if (const auto* tabs = qobject_cast<const QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                note(tabs->tabText(i));
        else if (const auto* bar = qobject_cast<const QMenuBar*>(w))
            for (const QAction* a : bar->actions())
                note(a->text());
    }
    return letters;
}

QString WithFreeLetter(const QString& caption, const QSet<QString>& taken)
{
    if (!AltLetterOf(caption).isEmpty())
        return caption;
    auto freeAt = [&](qsizetype i) {
        return caption[i].isLetterOrNumber() && caption[i] != u'&' &&
               !taken.contains(caption.mid(i, 1).toLower());
    };
    // Without a letter, any "&" of the caption is a doubled, plain one already.
    auto markAt = [&](qsizetype i) { return QString(caption).insert(i, u'&'); };
    // Word starts are tried first: "Save as" with "s" taken becomes "Save &as". With "a" taken as
    // well, the second loop goes letter by letter and gives "Sa&ve as".
    for (qsizetype i = 0; i < caption.size(); ++i)
        if ((i == 0 || !caption[i - 1].isLetterOrNumber()) && freeAt(i))
            return markAt(i);
    for (qsizetype i = 0; i < caption.size(); ++i)
        if (freeAt(i))
            return markAt(i);
    return caption;
}

void GiveMenuLetters(QMenu& menu)
{
    GiveLetters(menu, 0);
}
