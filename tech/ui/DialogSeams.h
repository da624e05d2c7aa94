#pragma once
// The seams every window goes through to show a modal dialog, a message box or a file dialog.
// A window never calls QDialog::exec, QMessageBox or QFileDialog itself: tests queue answers
// and scripts here instead, and in test mode an unscripted question raises rather than
// waiting on a modal loop nobody will ever end.

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace DialogSeams {
// Test mode: modal dialogs and questions that no test scripted raise an assertion.
void SetTestMode(bool on);
bool TestMode();
}  // namespace DialogSeams

// ---- modal dialogs

// Works the widgets of a dialog that is about to run modally: types, clicks, and ends it
// (accept, reject, done). A dialog the script leaves open is rejected.
using TDialogScript = std::function<void(QDialog&)>;

class TModalDialog {
public:
    TModalDialog() = delete;

    // Runs the dialog modally and returns its result (QDialog::Accepted, Rejected or the code
    // given to done). With a queued script, shows the dialog without a modal loop and runs the
    // script instead.
    static int Exec(QDialog& dialog);

    // Tests: the next Exec runs script (first in, first out).
    static void QueueScript(TDialogScript script);
    static size_t PendingScripts();
    static void ClearScripts();
};

// ---- message boxes

enum class TMessageKind { Information, Warning, Error, Question };

// Buttons, combinable as flags.
enum TMessageButton : unsigned {
    mbNone = 0,
    mbOk = 1,
    mbCancel = 2,
    mbYes = 4,
    mbNo = 8,
};

struct TMessageRecord {
    TMessageKind Kind;
    std::string Title;
    std::string Text;
    unsigned Buttons;
    TMessageButton DefaultButton = mbNone;
    std::string Over = {};  // the object name of the window it is centred on; empty: the screen
};

class TMessageBox {
public:
    TMessageBox() = delete;

    // Shows a message box and returns the button pressed (defaultButton when it was closed
    // some other way; Cancel, else No, else defaultButton when it went with its parent).
    static TMessageButton Show(QWidget* parent, TMessageKind kind, const std::string& title,
                               const std::string& text, unsigned buttons,
                               TMessageButton defaultButton);

    // The usual forms; the title is the application's display name.
    static void Information(QWidget* parent, const std::string& text);
    static void Warning(QWidget* parent, const std::string& text);
    static void Error(QWidget* parent, const std::string& text);
    // "Are you sure": Yes and No, No by default; true for Yes.
    static bool Confirm(QWidget* parent, const std::string& text);
    // The box Show shows, not yet shown (tests look at it).
    static std::unique_ptr<QMessageBox> Make(QWidget* parent, TMessageKind kind,
                                             const std::string& title, const std::string& text,
                                             unsigned buttons, TMessageButton defaultButton);

    // Tests: the next message box returns answer without being shown. In test mode a box
    // with one button needs no queued answer; one with a choice raises without it.
    static void SetNextAnswer(TMessageButton answer);
    // Tests: as above, but while the box is open whileOpen runs and then the work posted
    // meanwhile, as a real box's event loop would run it (a poll's reply, a timer).
    static void SetNextAnswer(TMessageButton answer, std::function<void()> whileOpen);
    // Every message box since the last ClearShown, shown or answered from the queue.
    static const std::vector<TMessageRecord>& Shown();
    static void ClearShown();
};

// ---- file dialogs

enum class TFileDialogKind { Open, Save, Directory };

struct TFileDialogRequest {
    TFileDialogKind Kind;
    std::string Caption;
    std::string Directory;  // where the caller proposes to start: a folder, a name or both
    std::string Filter;
    std::string DefaultSuffix;  // save dialogs: the extension a name without one gets
    // Where the dialog starts (FileDialogStart): set by the seam.
    std::string Start = {};
};

// Where a file dialog starts. A caller's existing absolute folder is taken as it is; else the
// folder last used in a dialog of the same kind, caption and filter, else the user's home
// folder, never the program's working folder; a file name the caller proposes (alone or at
// the end of a path) is kept on it. Folder dialogs propose no name.
std::string FileDialogStart(const TFileDialogRequest& request);

// The dialog the seam shows for a request (not yet shown): Qt's own file dialog, starting at
// FileDialogStart, its columns as wide as their texts, centred as every dialog is
// (CenterOverParent).
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const TFileDialogRequest& request);

class TFileDialog {
public:
    TFileDialog() = delete;

    // The chosen file or folder; nothing when the user cancelled.
    static std::optional<std::string> GetOpenFileName(QWidget* parent, const std::string& caption,
                                                      const std::string& directory,
                                                      const std::string& filter);
    // The name to write: defaultSuffix (without its dot) is added to a name typed without an
    // extension, and a file of that final name is replaced only when the user agrees to
    // "Файл "%s" уже существует. Заменить его?" (No by default; No asks for a name again).
    static std::optional<std::string> GetSaveFileName(QWidget* parent, const std::string& caption,
                                                      const std::string& directory,
                                                      const std::string& filter,
                                                      const std::string& defaultSuffix = {});
    // Several existing files to open, in the dialog's order; none when the user cancelled. A
    // queued answer names them one per line.
    static std::vector<std::string> GetOpenFileNames(QWidget* parent, const std::string& caption,
                                                     const std::string& directory,
                                                     const std::string& filter);
    static std::optional<std::string>
    GetExistingDirectory(QWidget* parent, const std::string& caption, const std::string& directory);

    // Tests: the next file dialog returns answer (nothing: cancelled) without being shown;
    // in test mode a dialog without a queued answer raises.
    static void SetNextAnswer(std::optional<std::string> answer);
    static size_t PendingAnswers();
    // The last file dialog asked for, answered from the queue or shown. A chosen file's folder
    // (a chosen folder itself) is kept as the folder that dialog starts in next time.
    static const std::optional<TFileDialogRequest>& LastRequest();
    static void Reset();
};
