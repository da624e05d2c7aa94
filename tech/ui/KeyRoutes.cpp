#include "tech/ui/KeyRoutes.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>

QString AltLetterOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'&') {
            if (text[i + 1] == u'&') {
                ++i;
                continue;
            }
            return text.mid(i + 1, 1).toLower();
        }
    return {};
}

namespace {

void GiveLetters(QMenu& menu, int depth)
{
    QSet<QString> taken = MenuLetters(menu);
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || a->text().isEmpty())
            continue;
        if (AltLetterOf(a->text()).isEmpty()) {
            a->setText(WithFreeLetter(a->text(), taken));
            if (const QString letter = AltLetterOf(a->text()); !letter.isEmpty())
                taken.insert(letter);
        }
        if (a->menu() && depth < 8)
            GiveLetters(*a->menu(), depth + 1);
    }
}

}  // namespace

void SetKeyRoute(QAbstractButton& button, const QKeySequence& keys)
{
    button.setProperty("oxKeyRoute", keys.toString(QKeySequence::PortableText));
}

QSet<QString> MenuLetters(const QMenu& menu)
{
    QSet<QString> letters;
    for (const QAction* a : menu.actions())
        if (const QString letter = AltLetterOf(a->text()); !letter.isEmpty())
            letters.insert(letter);
    return letters;
}

QSet<QString> WindowLetters(const QWidget& window)
{
    QSet<QString> letters;
    auto note = [&](const QString& text) {
        if (const QString letter = AltLetterOf(text); !letter.isEmpty())
            letters.insert(letter);
    };
    for (const QWidget* w : window.findChildren<QWidget*>()) {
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
