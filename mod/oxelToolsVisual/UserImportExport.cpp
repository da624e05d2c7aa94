/*
 * Shows lists of users as text in two modal windows and runs the import built on the second one.
 * The export window keeps a pointer to the caller's entries and formats them afresh both for
 * display and for saving. The import is a loop: the window hands back its lines, they are parsed,
 * empty passwords are confirmed and the client is asked to create the users. A failure at one of
 * these steps reopens the window with the edited text and the line in question. Two file-level
 * flags carry the last separator and password choice from one window to the next.
 */
#include "mod/oxelToolsVisual/UserImportExport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include "mod/oxelToolsVisual/UserManagerActions.h"
#include "mod/oxelToolsVisual/UserTextFormat.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/SystemUi.h"

const char* const kUserTextFilter = "Текстовые файлы (*.txt);;Все файлы (*)";

namespace {

// Both flags live as long as the process and are shared by all windows opened in it; nothing here
// writes them to disk.
bool rememberedTab = true;
bool rememberedGeneratePasswords = true;

QPlainTextEdit* NewMemo(QWidget* parent, bool readOnly)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName("memData");
    memo->setAccessibleName(QString::fromUtf8("Сведения о пользователях"));
    memo->setReadOnly(readOnly);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The Tab key moves the focus on instead of typing a tab, so tabs reach the import text by
    // pasting or loading.
    memo->setTabChangesFocus(true);
    // 100 dialog units: 25 average characters of the memo's font.
    memo->setTabStopDistance(QFontMetricsF(memo->font()).averageCharWidth() * 25);
    return memo;
}

// Puts breaks between lines and none after the last one: "a" and "b" become "a\nb", which the memo
// holds as two blocks. An empty list gives an empty text.
QString JoinLines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list.join('\n');
}

// Reads one line per text block. A document has at least one block even when empty, so an empty
// memo first yields a single empty string, which is then dropped. One trailing empty line goes,
// not all: "a\n\n" comes back as "a" and "".
std::vector<std::string> MemoLines(const QPlainTextEdit& memo)
{
    std::vector<std::string> lines;
    for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next())
        lines.push_back(b.text().toStdString());
    // An empty memo, or a final line break, leaves no line of its own.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

}  // namespace

std::string MainWindowTitle()
{
    // Without a main form, or while its title is still empty, the application's display name
    // stands in, so message boxes keep a caption.
    if (TMainForm* main = MainForm(); main && !main->windowTitle().isEmpty())
        return main->windowTitle().toStdString();
    return QApplication::applicationDisplayName().toStdString();
}

// ---- export

TUserExportForm::TUserExportForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("UserExportForm");
    setWindowTitle(QString::fromUtf8("Сведения о пользователях"));
    auto* layout = new QVBoxLayout(this);
    memData_ = NewMemo(this, true);
    layout->addWidget(memData_, 1);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromUtf8("Разделитель:"), this);
    lblSeparator_ = label;
    rbSeparatorTab_ = new QRadioButton(QString::fromUtf8("&Табуляция"), this);
    rbSeparatorTab_->setObjectName("rbSeparatorTab");
    rbSeparatorSpace_ = new QRadioButton(QString::fromUtf8("&Пробел"), this);
    rbSeparatorSpace_->setObjectName("rbSeparatorSpace");
    row->addWidget(label);
    row->addWidget(rbSeparatorTab_);
    row->addWidget(rbSeparatorSpace_);
    row->addStretch(1);
    auto* buttons = new QDialogButtonBox(this);
    // The action role neither accepts nor rejects the dialog, so the window stays open after
    // saving and the user can save again with the other separator.
    QPushButton* save =
        buttons->addButton(QString::fromUtf8("&Сохранить..."), QDialogButtonBox::ActionRole);
    save->setObjectName("btnSave");
    // Buttons in a dialog are auto-default unless told otherwise, and Save would take over the
    // Enter key on getting the focus. With this off, Enter keeps meaning Close.
    save->setAutoDefault(false);
    QPushButton* close =
        buttons->addButton(QString::fromUtf8("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName("btnClose");
    close->setDefault(true);
    row->addWidget(buttons);
    layout->addLayout(row);
    SetMinimumClientSize(*this, QSize(420, 200));

    // Listening to one button is enough: the two radio buttons share a parent and exclude each
    // other, so a switch in either direction toggles this one exactly once.
    connect(rbSeparatorTab_, &QRadioButton::toggled, this, &TUserExportForm::DisplayData);
    connect(save, &QPushButton::clicked, this, &TUserExportForm::SaveClicked);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

bool TUserExportForm::RememberedTabSeparator()
{
    return rememberedTab;
}

void TUserExportForm::SetRememberedTabSeparator(bool tab)
{
    rememberedTab = tab;
}

// Stores the address of entries, not a copy, so the list must outlive the form's use of it. With
// passwords the tab is forced and the choice greyed out; otherwise the remembered separator is
// preset.
void TUserExportForm::Setup(const TSubjectList& entries, bool withPasswords)
{
    entries_ = &entries;
    withPasswords_ = withPasswords;
    const bool tab = withPasswords || rememberedTab;
    // Checking Space also unchecks Tab, so the blocker has to cover both calls below. Without it
    // the toggled signal would format the entries once more before the explicit DisplayData at the
    // end.
    const QSignalBlocker blocker(rbSeparatorTab_);
    rbSeparatorTab_->setChecked(tab);
    rbSeparatorSpace_->setChecked(!tab);
    for (QWidget* w : {lblSeparator_, static_cast<QWidget*>(rbSeparatorTab_),
                       static_cast<QWidget*>(rbSeparatorSpace_)})
        w->setEnabled(!withPasswords);
    DisplayData();
}

void TUserExportForm::DisplayData()
{
    // entries_ stays null until Setup, and a toggled radio button can bring control here before
    // that.
    if (!entries_)
        return;
    memData_->setPlainText(
        JoinLines(FormatUserEntries(*entries_, withPasswords_, rbSeparatorTab_->isChecked())));
    memData_->moveCursor(QTextCursor::Start);
}

// Formats the entries again instead of reading the memo, using the same arguments as DisplayData,
// so the saved lines match the shown ones. Setup must have run first, because entries_ is
// dereferenced unchecked.
std::vector<std::string> TUserExportForm::Lines() const
{
    return FormatUserEntries(*entries_, withPasswords_, rbSeparatorTab_->isChecked());
}

void TUserExportForm::SaveClicked()
{
    const auto file = TFileDialog::GetSaveFileName(this, "", "", kUserTextFilter, "txt");
    if (!file)
        return;
    // This runs as a slot, and Qt does not support exceptions passing through its event loop.
    // Reporting the error here also keeps the window open for another try.
    try {
        SaveUserTextFile(*file, Lines(), withPasswords_);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TUserExportForm::OpenModal(const TSubjectList& entries, bool withPasswords, QWidget* parent)
{
    TUserExportForm form(parent);
    form.Setup(entries, withPasswords);
    CenterOverParent(form);
    RestoreFormPosition(form);
    ShowModalForm(form);
    // With passwords the tab was forced, so storing it would overwrite the user's own choice.
    // After picking Space, a password export shows tabs and the next plain export starts with
    // Space again.
    if (!withPasswords)
        rememberedTab = form.rbSeparatorTab_->isChecked();
}

// ---- import window

TUserImportForm::TUserImportForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("UserImportForm");
    setWindowTitle(QString::fromUtf8("Импортировать сведения о пользователях"));
    auto* layout = new QVBoxLayout(this);
    memData_ = NewMemo(this, false);
    layout->addWidget(memData_, 1);
    auto* row = new QHBoxLayout;
    cbGeneratePasswords_ =
        new QCheckBox(QString::fromUtf8("&Сгенерировать пароли автоматически"), this);
    cbGeneratePasswords_->setObjectName("cbGeneratePasswords");
    row->addWidget(cbGeneratePasswords_);
    row->addStretch(1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok =
        buttons->addButton(QString::fromUtf8("Импортировать"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    row->addWidget(buttons);
    layout->addLayout(row);
    SetMinimumClientSize(*this, QSize(420, 200));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &TUserImportForm::reject);
}

bool TUserImportForm::RememberedGenerate()
{
    return rememberedGeneratePasswords;
}

void TUserImportForm::SetRememberedGenerate(bool value)
{
    rememberedGeneratePasswords = value;
}

void TUserImportForm::Setup(const std::vector<std::string>& lines,
                            const std::vector<std::string>& first, bool choiceAllowed,
                            int errorLine, bool generate)
{
    memData_->setPlainText(JoinLines(lines));
    first_ = first;
    errorLine_ = errorLine;
    // When the choice is open, the remembered answer wins and the generate argument is ignored;
    // when it is not, the argument is shown in a disabled box.
    cbGeneratePasswords_->setEnabled(choiceAllowed);
    cbGeneratePasswords_->setChecked(choiceAllowed ? rememberedGeneratePasswords : generate);
}

std::vector<std::string> TUserImportForm::Lines() const
{
    return MemoLines(*memData_);
}

bool TUserImportForm::Generate() const
{
    return cbGeneratePasswords_->isChecked();
}

void TUserImportForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    memData_->setFocus();
    if (errorLine_ < 0)
        return;
    const QTextBlock block = memData_->document()->findBlockByNumber(errorLine_);
    // Cleared before use, so a later show event of the same window does not replace the user's
    // selection. A line number outside the text simply selects nothing.
    errorLine_ = -1;
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    if (cursor.position() == block.position())  // the last line: up to its end
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    memData_->setTextCursor(cursor);
    memData_->ensureCursorVisible();
}

// Cancel and Escape both arrive here. The comparison is with the text of the very first round, not
// of this opening, so edits kept through a failed import still trigger the question.
void TUserImportForm::reject()
{
    if (Lines() != first_ && TMessageBox::Show(this, TMessageKind::Question, "Подтверждение",
                                               "Закрыть окно?", mbYes | mbNo, mbNo) != mbYes)
        return;
    QDialog::reject();
}

bool TUserImportForm::OpenModal(std::vector<std::string>& lines,
                                const std::vector<std::string>& first, bool choiceAllowed,
                                int errorLine, bool& generate, QWidget* parent)
{
    TUserImportForm form(parent);
    form.Setup(lines, first, choiceAllowed, errorLine, generate);
    CenterOverParent(form);
    RestoreFormPosition(form);
    const bool ok = ShowModalForm(form) == QDialog::Accepted;
    // Remembered even after a cancel, whereas lines and generate are written back only on
    // confirmation.
    if (choiceAllowed)
        rememberedGeneratePasswords = form.Generate();
    if (!ok)
        return false;
    lines = form.Lines();
    if (choiceAllowed)
        generate = form.Generate();
    return true;
}

// ---- the import

void OfferGeneratedPasswords(int added, const TSubjectList& entries, QWidget* parent)
{
    // The count is a separate argument because entries may hold group headers too: three users
    // under one header make four entries.
    const std::string text = Format("Добавлено пользователей: %d.", added) +
                             "\n\nПоказать сгенерированные пароли пользователей?";
    if (TMessageBox::Show(parent, TMessageKind::Question, MainWindowTitle(), text, mbYes | mbNo,
                          mbYes) == mbYes)
        TUserExportForm::OpenModal(entries, true, parent);
}

bool ImportUsers(ToxAccountClient& client, TSID roster, const std::string& rights,
                 const std::optional<std::string>& selectedGroup, QWidget* parent)
{
    std::vector<std::string> lines;
    const auto file = TFileDialog::GetOpenFileName(parent, "", "", kUserTextFilter);
    // Cancelling the file dialog does not end the import; the window then opens without file text,
    // ready for typing or pasting.
    if (file)
        lines = LoadUserTextFile(*file);
    if (selectedGroup)
        InsertGroupHeader(lines, *selectedGroup);
    // Taken after the group header went in, so closing an untouched window asks nothing even when
    // the header is its whole content.
    const std::vector<std::string> first = lines;
    const bool choiceAllowed = ImportGenerateChoiceAllowed(rights);
    int errorLine = -1;
    for (;;) {
        // Reset from the rights in each round. This loses no answer, since with a free choice the
        // window starts from the remembered flag instead.
        bool generate = ImportGeneratePreset(rights);
        if (!TUserImportForm::OpenModal(lines, first, choiceAllowed, errorLine, generate, parent))
            return false;
        errorLine = -1;
        TUserImport parsed;
        try {
            parsed = ParseUserLines(lines, !generate);
        } catch (const EUserImportError& e) {
            errorLine = static_cast<int>(e.Line());
            ShowException(e);
            continue;
        }
        if (!parsed.EmptyPasswordLines.empty() &&
            TMessageBox::Show(parent, TMessageKind::Warning, "Подтверждение",
                              Format("Для %d пользователей будет установлен пустой пароль. "
                                     "Продолжить?",
                                     static_cast<int>(parsed.EmptyPasswordLines.size())),
                              mbYes | mbNo, mbNo) != mbYes) {
            errorLine = static_cast<int>(parsed.EmptyPasswordLines.front());
            continue;
        }
        TSubjectList generated;
        int32_t failed = -1;
        std::string message;
        if (!client.ImportUsers(roster, parsed.Entries, !generate, generated, failed, message)) {
            // The client reports the entry that failed, while the window selects by line of text,
            // so the index is translated before the next round.
            errorLine = parsed.LineOfEntry(failed);
            TMessageBox::Error(parent, message);
            continue;
        }
        const std::string added = Format("Добавлено пользователей: %d.", parsed.UserCount);
        if (!generated.empty())
            OfferGeneratedPasswords(parsed.UserCount, generated, parent);
        else
            TMessageBox::Show(parent, TMessageKind::Information, MainWindowTitle(), added, mbOk,
                              mbOk);
        return true;
    }
}
