#include "tech/ui/SystemUi.h"

#include "tech/ui/DialogSeams.h"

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
