/*
 * Runs modal dialogs, message boxes and file dialogs for the windows, taking either the user's
 * reply or one queued beforehand. All three kinds share the one TSeamState: each entry point looks
 * in its own queue first, then in test mode raises (a message box with a single button answers
 * itself), and only otherwise runs Qt's modal loop. File dialogs pass through AskFile, which works
 * out the starting folder, records the request and stores the chosen folder in the user's settings
 * for the next dialog of that kind. Message boxes are recorded before they are answered, so the
 * record also holds those that raise. Queues are first in, first out, so answers must be queued in
 * the order the questions will come.
 */
#include "tech/ui/DialogSeams.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QSettings>
#include <QTreeView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <deque>
#include <filesystem>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/ui/FormUtils.h"

namespace {

// Main thread only, like every window.
struct TSeamState {
    // Matters only when the queue asked is empty; queued scripts and answers are used whether it
    // is on or off.
    bool TestMode = false;
    std::deque<TDialogScript> Scripts;
    struct TAnswer {
        TMessageButton Button;
        // Empty for a plain answer; otherwise called before Button is returned.
        std::function<void()> WhileOpen;
    };
    std::deque<TAnswer> MessageAnswers;
    std::vector<TMessageRecord> Messages;
    // An entry holding nothing, or an empty string, stands for a cancelled dialog; several files
    // are one entry with a line for each.
    std::deque<std::optional<std::string>> FileAnswers;
    std::optional<TFileDialogRequest> LastFileRequest;
};

// The state is built at first use and lives until the program ends, so queued answers left over by
// one test are met by the next unless they are cleared.
TSeamState& State()
{
    static TSeamState state;
    return state;
}

// The value of a message box's button.
constexpr char kMessageButton[] = "oxMessageButton";

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Clearing the lowest set bit leaves zero only for a single flag: 4 & 3 is 0, so Yes alone passes,
// while Yes and No give 12 & 11 = 8 and fail. The test against 0 is needed because an empty set
// would pass the bit test too.
bool SingleButton(unsigned buttons)
{
    return buttons != 0 && (buttons & (buttons - 1)) == 0;
}

// Qt's own dialog (where the desktop offers none of its own) sizes its columns for English
// dates; the Russian ones are longer.
void FitFileDialogColumns(QFileDialog& dialog)
{
    // Found by the object name Qt gives its detail view; there is none while the dialog's widgets
    // are not built or when the desktop's own dialog is used, and then nothing is done.
    auto* details = dialog.findChild<QTreeView*>("treeView");
    if (!details)
        return;
    QHeaderView* header = details->header();
    // Without columns there is no section 0 to set a mode on.
    if (header->count() == 0)
        return;
    // The first column takes the width left over by the others, which are as wide as their
    // contents.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

// Fits the columns again at each show, since the attempt in MakeFileDialog may come before the
// widgets exist. It is a child of the dialog and goes with it, and it lets the event pass on.
class TFileDialogColumnFitter : public QObject {
public:
    explicit TFileDialogColumnFitter(QFileDialog* dialog) : QObject(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                FitFileDialogColumns(*dialog);
        return QObject::eventFilter(watched, event);
    }
};

// The settings key of a dialog's last folder.
QString StartKey(const TFileDialogRequest& request)
{
    // Indexed by TFileDialogKind, so the order must follow that enum. The words are part of the
    // stored keys: changing one loses the folders remembered under it.
    static const char* const kinds[] = {"open", "save", "folder"};
    QString key = QString::fromUtf8(kinds[static_cast<int>(request.Kind)]) + " " +
                  Q(request.Caption) + " " + Q(request.Filter);
    // QSettings takes a slash as a group separator and does not allow a backslash in keys. A
    // caption "In/Out" is therefore stored as "In|Out", and the only slash left is the one after
    // FileDialogs.
    key.replace('/', '|').replace('\\', '|');
    return "FileDialogs/" + key;
}

// Keeps the folder of a chosen file, or the chosen folder itself: "/home/u/a.txt" stores
// "/home/u". A relative path or a folder that does not exist leaves the earlier value in place.
void RememberFolder(const TFileDialogRequest& request, const std::string& chosen)
{
    if (chosen.empty())
        return;
    std::filesystem::path path(chosen);
    if (request.Kind != TFileDialogKind::Directory)
        path = path.parent_path();
    // With an error code is_directory returns false instead of throwing when the path can't be
    // examined.
    std::error_code ec;
    if (path.empty() || !path.is_absolute() || !std::filesystem::is_directory(path, ec))
        return;
    std::unique_ptr<QSettings> settings = OpenUserSettings();
    settings->setValue(StartKey(request), QString::fromStdString(path.string()));
    settings->sync();
}

// The chosen files, one per line for several; nothing when cancelled.
std::optional<std::string> AskFile(QWidget* parent, const TFileDialogRequest& proposed,
                                   bool many = false)
{
    AssertMainThread();
    TSeamState& s = State();
    TFileDialogRequest request = proposed;
    request.Start = FileDialogStart(request);
    // Stored before any answer is looked for, so LastRequest shows the request, with its Start
    // filled in, even when the dialog is cancelled or raises.
    s.LastFileRequest = request;
    std::optional<std::string> answer;
    if (!s.FileAnswers.empty()) {
        answer = std::move(s.FileAnswers.front());
        s.FileAnswers.pop_front();
    } else {
        if (s.TestMode)
            throw EAssertionFailed(
                Format("Unscripted file dialog \"%s\"", request.Caption.c_str()));
        std::unique_ptr<QFileDialog> dialog = MakeFileDialog(parent, request);
        // Replaces the single file mode MakeFileDialog has set for an Open request.
        if (many)
            dialog->setFileMode(QFileDialog::ExistingFiles);
        // A parent destroyed during exec deletes the dialog as its child. The guarded pointer is
        // null then, and the unique_ptr must let go of it or the dialog would be deleted twice.
        const QPointer<QFileDialog> alive(dialog.get());
        const int result = dialog->exec();
        if (!alive)
            (void)dialog.release();  // Qt deleted it with its parent: cancelled
        else if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            answer = dialog->selectedFiles().join('\n').toStdString();
    }
    // The first line is enough for several files. Queued answers are remembered as well, so they
    // too change where the next dialog starts.
    if (answer && !answer->empty())
        RememberFolder(request, answer->substr(0, answer->find('\n')));
    // An empty answer becomes nothing, so callers have a single form of cancelling to test for.
    if (answer && answer->empty())
        answer.reset();
    return answer;
}

}  // namespace

void DialogSeams::SetTestMode(bool on)
{
    State().TestMode = on;
}

bool DialogSeams::TestMode()
{
    return State().TestMode;
}

// ---- modal dialogs

int TModalDialog::Exec(QDialog& dialog)
{
    AssertMainThread();
    TSeamState& s = State();
    if (s.Scripts.empty()) {
        if (s.TestMode)
            throw EAssertionFailed(Format("Unscripted modal dialog \"%s\"",
                                          dialog.windowTitle().toStdString().c_str()));
        return dialog.exec();
    }
    // Taken off the queue before it runs, so a script that opens another dialog through Exec gets
    // the next script and not itself again.
    TDialogScript script = std::move(s.Scripts.front());
    s.Scripts.pop_front();
    // Shown as a real modal dialog is (show events, layout, focus), but nobody waits for it.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    // Delivers what showing the dialog has posted, such as layout requests, so the script finds
    // the widgets in place.
    QApplication::sendPostedEvents();
    script(dialog);
    // accept, reject and done hide the dialog, so one still visible was left open by its script.
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

void TModalDialog::QueueScript(TDialogScript script)
{
    State().Scripts.push_back(std::move(script));
}

size_t TModalDialog::PendingScripts()
{
    return State().Scripts.size();
}

void TModalDialog::ClearScripts()
{
    State().Scripts.clear();
}

// ---- message boxes

TMessageButton TMessageBox::Show(QWidget* parent, TMessageKind kind, const std::string& title,
                                 const std::string& text, unsigned buttons,
                                 TMessageButton defaultButton)
{
    AssertMainThread();
    TSeamState& s = State();
    // The window the box would be centred on, which need not be the parent: DialogAnchor falls
    // back to the active window when the parent is missing or hidden.
    const QWidget* over = DialogAnchor(parent);
    s.Messages.push_back(TMessageRecord{kind, title, text, buttons, defaultButton,
                                        over ? over->objectName().toStdString() : ""});
    if (!s.MessageAnswers.empty()) {
        // Moved out and popped first, because WhileOpen may itself show a message box, which must
        // take the following answer.
        TSeamState::TAnswer answer = std::move(s.MessageAnswers.front());
        s.MessageAnswers.pop_front();
        if (answer.WhileOpen) {
            answer.WhileOpen();
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        return answer.Button;
    }
    if (s.TestMode) {
        // With OK alone (1) the answer is OK; Yes and No together (12) are a real choice, so the
        // test has to queue an answer.
        if (SingleButton(buttons))
            return static_cast<TMessageButton>(buttons);
        throw EAssertionFailed(Format("Unscripted question \"%s\"", text.c_str()));
    }

    std::unique_ptr<QMessageBox> box = Make(parent, kind, title, text, buttons, defaultButton);
    CenterOverParent(*box);
    // As in AskFile, the box may be deleted with its parent while exec runs.
    const QPointer<QMessageBox> alive(box.get());
    box->exec();
    if (!alive) {
        // Qt deleted it with its parent: nobody answered, so the cancelling answer holds.
        (void)box.release();
        // Cancel is tried before No: a box with Yes and No (12) has no Cancel bit, so it returns
        // No.
        for (const TMessageButton cancel : {mbCancel, mbNo})
            if (buttons & cancel)
                return cancel;
        return defaultButton;
    }
    // Make has stored each button's flag as a property, which turns the clicked widget back into a
    // TMessageButton whatever order the desktop lays the buttons out in.
    if (QAbstractButton* clicked = box->clickedButton())
        return static_cast<TMessageButton>(clicked->property(kMessageButton).toUInt());
    return defaultButton;
}

std::unique_ptr<QMessageBox> TMessageBox::Make(QWidget* parent, TMessageKind kind,
                                               const std::string& title, const std::string& text,
                                               unsigned buttons, TMessageButton defaultButton)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(Q(title));
    box->setText(Q(text));
    switch (kind) {
    case TMessageKind::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case TMessageKind::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case TMessageKind::Error:
        box->setIcon(QMessageBox::Critical);
        break;
    case TMessageKind::Question:
        box->setIcon(QMessageBox::Question);
        break;
    }
    struct TButtonText {
        TMessageButton Button;
        QMessageBox::ButtonRole Role;
        const char* Text;
    };
    // A choice is taken by its letter too; OK and Cancel are Enter and Esc.
    static const TButtonText kButtons[] = {
        {mbYes, QMessageBox::YesRole, "&Да"},
        {mbNo, QMessageBox::NoRole, "&Нет"},
        {mbOk, QMessageBox::AcceptRole, "OK"},
        {mbCancel, QMessageBox::RejectRole, "Отмена"},
    };
    // Adds the buttons whose flags are set, each tagged with its flag for Show to read back. A
    // default that is not among them marks no button.
    for (const TButtonText& b : kButtons) {
        if (!(buttons & b.Button))
            continue;
        QPushButton* button = box->addButton(QString::fromUtf8(b.Text), b.Role);
        button->setProperty(kMessageButton, static_cast<unsigned>(b.Button));
        if (b.Button == defaultButton)
            box->setDefaultButton(button);
    }
    return box;
}

namespace {
std::string AppTitle()
{
    return QApplication::applicationDisplayName().toStdString();
}
}  // namespace

void TMessageBox::Information(QWidget* parent, const std::string& text)
{
    Show(parent, TMessageKind::Information, AppTitle(), text, mbOk, mbOk);
}

void TMessageBox::Warning(QWidget* parent, const std::string& text)
{
    Show(parent, TMessageKind::Warning, AppTitle(), text, mbOk, mbOk);
}

void TMessageBox::Error(QWidget* parent, const std::string& text)
{
    Show(parent, TMessageKind::Error, AppTitle(), text, mbOk, mbOk);
}

// No is the default button and the answer when the box goes with its parent, so only a deliberate
// Yes gives true.
bool TMessageBox::Confirm(QWidget* parent, const std::string& text)
{
    return Show(parent, TMessageKind::Question, AppTitle(), text, mbYes | mbNo, mbNo) == mbYes;
}

void TMessageBox::SetNextAnswer(TMessageButton answer)
{
    State().MessageAnswers.push_back({answer, {}});
}

void TMessageBox::SetNextAnswer(TMessageButton answer, std::function<void()> whileOpen)
{
    State().MessageAnswers.push_back({answer, std::move(whileOpen)});
}

// Refers to the live record: a later message box adds to it and may move its elements, so copy
// what must outlast the next Show.
const std::vector<TMessageRecord>& TMessageBox::Shown()
{
    return State().Messages;
}

// Drops the answers still queued as well as the record, so call it before queuing answers for the
// next step.
void TMessageBox::ClearShown()
{
    State().Messages.clear();
    State().MessageAnswers.clear();
}

// ---- file dialogs

std::string FileDialogStart(const TFileDialogRequest& request)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Only an absolute proposal is checked on disk; a relative one would be looked up in the
    // program's working folder.
    const fs::path given(request.Directory);
    if (given.is_absolute() && fs::is_directory(given, ec))
        return given.string();
    fs::path folder;
    // The remembered folder comes before the folder of a proposed path. For "/data/x.txt" with
    // "/home/u" remembered the dialog starts at "/home/u/x.txt"; with nothing remembered it starts
    // in "/data" if that exists, else in the home folder. A remembered folder since removed is
    // passed over.
    const QString last = OpenUserSettings()->value(StartKey(request)).toString();
    if (!last.isEmpty() && fs::is_directory(last.toStdString(), ec))
        folder = last.toStdString();
    else if (given.is_absolute() && given.has_parent_path() &&
             fs::is_directory(given.parent_path(), ec))
        folder = given.parent_path();
    else
        folder = QDir::homePath().toStdString();
    // The last part of a proposal that is no existing folder is kept as the file name; a folder
    // dialog drops it.
    const fs::path name =
        request.Kind == TFileDialogKind::Directory ? fs::path() : given.filename();
    return (name.empty() ? folder : folder / name).string();
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const TFileDialogRequest& request)
{
    // AskFile has filled in Start already; a direct caller may leave it empty and have it worked
    // out here.
    const QString start = Q(request.Start.empty() ? FileDialogStart(request) : request.Start);
    auto dialog =
        std::make_unique<QFileDialog>(parent, Q(request.Caption), start, Q(request.Filter));
    switch (request.Kind) {
    case TFileDialogKind::Open:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case TFileDialogKind::Save:
        // The seam asks about replacing, on the name with its suffix.
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setDefaultSuffix(Q(request.DefaultSuffix));
        break;
    case TFileDialogKind::Directory:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    // Qt's own dialog builds its widgets when first shown.
    FitFileDialogColumns(*dialog);
    // Owned by the dialog through its QObject parent, so nobody has to delete it.
    dialog->installEventFilter(new TFileDialogColumnFitter(dialog.get()));
    // Where every dialog opens: over the window the user works in.
    CenterOverParent(*dialog);
    return dialog;
}

std::optional<std::string> TFileDialog::GetOpenFileName(QWidget* parent, const std::string& caption,
                                                        const std::string& directory,
                                                        const std::string& filter)
{
    return AskFile(parent, {TFileDialogKind::Open, caption, directory, filter, {}});
}

std::optional<std::string> TFileDialog::GetSaveFileName(QWidget* parent, const std::string& caption,
                                                        const std::string& directory,
                                                        const std::string& filter,
                                                        const std::string& defaultSuffix)
{
    const TFileDialogRequest request{TFileDialogKind::Save, caption, directory, filter,
                                     defaultSuffix};
    // Each No asks again from the unchanged request, but AskFile works out Start afresh, so the
    // dialog can reopen in the folder just chosen. A queued test needs a file answer, and for an
    // existing file a message answer, for each round.
    for (;;) {
        const std::optional<std::string> answer = AskFile(parent, request);
        if (!answer)
            return std::nullopt;
        std::filesystem::path file(*answer);
        // Done here too because a queued answer never passes through the dialog's own suffix. With
        // "txt", "report" becomes "report.txt" and "report.old" stays; it must come before the
        // check for an existing file, which has to see the final name.
        if (!defaultSuffix.empty() && !file.filename().empty() && !file.has_extension())
            file += "." + defaultSuffix;
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return file.string();
        const std::string question =
            Format("Файл \"%s\" уже существует.\nЗаменить его?", file.filename().string().c_str());
        if (TMessageBox::Show(parent, TMessageKind::Question, AppTitle(), question, mbYes | mbNo,
                              mbNo) == mbYes)
            return file.string();
    }
}

std::vector<std::string> TFileDialog::GetOpenFileNames(QWidget* parent, const std::string& caption,
                                                       const std::string& directory,
                                                       const std::string& filter)
{
    std::vector<std::string> files;
    const std::optional<std::string> answer =
        AskFile(parent, {TFileDialogKind::Open, caption, directory, filter, {}}, true);
    if (!answer)
        return files;
    size_t from = 0;
    // Splits the answer at line breaks. For "/a\n/b" (5 characters) the first end is 2 and from
    // becomes 3; the next search finds none, so end is capped at 5, "/b" is added and from = 6
    // ends the loop. Empty lines are skipped.
    while (from <= answer->size()) {
        const size_t end = std::min(answer->find('\n', from), answer->size());
        if (end > from)
            files.push_back(answer->substr(from, end - from));
        from = end + 1;
    }
    return files;
}

std::optional<std::string> TFileDialog::GetExistingDirectory(QWidget* parent,
                                                             const std::string& caption,
                                                             const std::string& directory)
{
    return AskFile(parent, {TFileDialogKind::Directory, caption, directory, {}, {}});
}

void TFileDialog::SetNextAnswer(std::optional<std::string> answer)
{
    State().FileAnswers.push_back(std::move(answer));
}

size_t TFileDialog::PendingAnswers()
{
    return State().FileAnswers.size();
}

const std::optional<TFileDialogRequest>& TFileDialog::LastRequest()
{
    return State().LastFileRequest;
}

// Forgets the queued answers and the last request; the folders remembered in the user's settings
// stay.
void TFileDialog::Reset()
{
    State().FileAnswers.clear();
    State().LastFileRequest.reset();
}
