/*
 * Prepares an application's Qt user interface and turns exceptions from event handlers into
 * message boxes. The preparation needs an existing application object, because the event filter
 * and both translators become its children and are looked up there by object name, which makes a
 * repeated call harmless. Exceptions take a separate path: the overridden event dispatch catches
 * them and hands them to the same display function other code can call directly.
 */
#include "tech/ui/SystemUi.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>
#include <clocale>

#include "tech/core/Exceptions.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"

namespace {

// Texts of Qt's that its Russian translation lacks: the kinds the file dialog shows for
// folders and drives.
class TQtTextsSupplement : public QTranslator {
public:
    explicit TQtTextsSupplement(QObject* parent) : QTranslator(parent)
    {
        setObjectName("QtTextsSupplement");
    }
    // Nothing is loaded from a file, so the base class would report this translator as empty, and
    // Qt sends no language change event when an empty one is installed.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        // A null string means "not found here", so Qt goes on to the next translator. The context
        // check keeps a common word such as "Unknown" untouched elsewhere.
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const struct {
            const char* Source;
            const char* Russian;
        } texts[] = {
            {"Folder", "Папка"},    {"File Folder", "Папка с файлами"},
            {"Drive", "Диск"},      {"Unknown", "Неизвестный"},
            {"Alias", "Псевдоним"}, {"Shortcut", "Ярлык"},
        };
        for (const auto& t : texts)
            if (qstrcmp(source, t.Source) == 0)
                return QString::fromUtf8(t.Russian);
        return {};
    }
};

// Shift+F10 opens the focused widget's context menu, as the Menu key does (keyboards without one
// have it on Shift+F10 on every desktop).
class TContextMenuKey : public QObject {
public:
    explicit TContextMenuKey(QObject* parent) : QObject(parent) { setObjectName("ContextMenuKey"); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, the filter also sees the key on its way through the window
        // object, which is no widget; only the delivery to a widget counts.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must match exactly: Ctrl+Shift+F10 passes through.
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isEnabled())
            return false;
        // In a text field this is the middle of the text cursor, in the widget's own coordinates.
        const QPoint at = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at),
                               key->modifiers());
        QCoreApplication::sendEvent(widget, &menu);
        return true;
    }
};

}  // namespace

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception are caught; others still propagate.
        ShowException(e);
        return true;
    }
}

void ShowException(const std::exception& e, QWidget* parent)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    TMessageBox::Error(parent, e.what());
}

bool PrepareApplicationUi()
{
    QCoreApplication* app = QCoreApplication::instance();
    OX_ASSERT(app != nullptr);
    // QApplication takes the locale's number format; ours is "." everywhere.
    std::setlocale(LC_NUMERIC, "C");
    KeepTabOrderAsRead();
    KeepDialogDefaults();
    if (!app->findChild<QObject*>("ContextMenuKey", Qt::FindDirectChildrenOnly))
        app->installEventFilter(new TContextMenuKey(app));
    if (app->findChild<QTranslator*>("QtTranslation"))
        return true;
    auto* translator = new QTranslator(app);
    translator->setObjectName("QtTranslation");
    if (!translator->load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Left alive, the named child would be found by the check above, and the next call would
        // return true with no translation loaded.
        delete translator;
        return false;
    }
    // Qt asks the most recently installed translator first, so the order of these two calls
    // matters.
    QCoreApplication::installTranslator(translator);
    // Asked before Qt's own translation, which lacks these.
    QCoreApplication::installTranslator(new TQtTextsSupplement(app));
    return true;
}

const char* LocaleWarningText()
{
    return "Для работы этой программы необходимо выбрать русский язык в качестве языка по "
           "умолчанию:\n"
           " - Установите русскую локаль ru_RU.UTF-8 (пакет locales, команда "
           "\"dpkg-reconfigure locales\").\n"
           " - Запускайте программу с переменной окружения LANG=ru_RU.UTF-8.";
}

void ShowLocaleWarning(QWidget* parent)
{
    TMessageBox::Show(parent, TMessageKind::Warning, "Выбор языка", LocaleWarningText(), mbOk,
                      mbOk);
}
