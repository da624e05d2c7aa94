#include "tech/ui/DialogSeams.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <deque>
#include <filesystem>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

namespace {

// Main thread only, like every window.
struct TSeamState {
    bool TestMode = false;
    std::deque<TDialogScript> Scripts;
    struct TAnswer {
        TMessageButton Button;
        std::function<void()> WhileOpen;
    };
    std::deque<TAnswer> MessageAnswers;
    std::vector<TMessageRecord> Messages;
    std::deque<std::optional<std::string>> FileAnswers;
    std::optional<TFileDialogRequest> LastFileRequest;
};

TSeamState& State()
{
    static TSeamState state;
    return state;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

bool SingleButton(unsigned buttons)
{
    return buttons != 0 && (buttons & (buttons - 1)) == 0;
}

std::optional<std::string> AskFile(QWidget* parent, const TFileDialogRequest& request)
{
    AssertMainThread();
    TSeamState& s = State();
    s.LastFileRequest = request;
    if (!s.FileAnswers.empty()) {
        std::optional<std::string> answer = std::move(s.FileAnswers.front());
        s.FileAnswers.pop_front();
        return answer;
    }
    if (s.TestMode)
        throw EAssertionFailed(Format("Unscripted file dialog \"%s\"", request.Caption.c_str()));
    QString result;
    switch (request.Kind) {
    case TFileDialogKind::Open:
        result = QFileDialog::getOpenFileName(parent, Q(request.Caption), Q(request.Directory),
                                              Q(request.Filter));
        break;
    case TFileDialogKind::Save: {
        // The seam asks about replacing, on the name with its suffix.
        QFileDialog dialog(parent, Q(request.Caption), Q(request.Directory), Q(request.Filter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(Q(request.DefaultSuffix));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            result = dialog.selectedFiles().first();
        break;
    }
    case TFileDialogKind::Directory:
        result =
            QFileDialog::getExistingDirectory(parent, Q(request.Caption), Q(request.Directory));
        break;
    }
    if (result.isEmpty())
        return std::nullopt;
    return result.toStdString();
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
    TDialogScript script = std::move(s.Scripts.front());
    s.Scripts.pop_front();
    // Shown as a real modal dialog is (show events, layout, focus), but nobody waits for it.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    QApplication::sendPostedEvents();
    script(dialog);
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
    s.Messages.push_back(TMessageRecord{kind, title, text, buttons, defaultButton});
    if (!s.MessageAnswers.empty()) {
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
        if (SingleButton(buttons))
            return static_cast<TMessageButton>(buttons);
        throw EAssertionFailed(Format("Unscripted question \"%s\"", text.c_str()));
    }

    QMessageBox box(parent);
    box.setWindowTitle(Q(title));
    box.setText(Q(text));
    switch (kind) {
    case TMessageKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case TMessageKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case TMessageKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case TMessageKind::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    struct TButtonText {
        TMessageButton Button;
        QMessageBox::ButtonRole Role;
        const char* Text;
    };
    static const TButtonText kButtons[] = {
        {mbYes, QMessageBox::YesRole, "Да"},
        {mbNo, QMessageBox::NoRole, "Нет"},
        {mbOk, QMessageBox::AcceptRole, "OK"},
        {mbCancel, QMessageBox::RejectRole, "Отмена"},
    };
    std::vector<std::pair<QAbstractButton*, TMessageButton>> made;
    for (const TButtonText& b : kButtons) {
        if (!(buttons & b.Button))
            continue;
        QPushButton* button = box.addButton(QString::fromUtf8(b.Text), b.Role);
        made.emplace_back(button, b.Button);
        if (b.Button == defaultButton)
            box.setDefaultButton(button);
    }
    box.exec();
    for (const auto& [button, value] : made)
        if (box.clickedButton() == button)
            return value;
    return defaultButton;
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

const std::vector<TMessageRecord>& TMessageBox::Shown()
{
    return State().Messages;
}

void TMessageBox::ClearShown()
{
    State().Messages.clear();
    State().MessageAnswers.clear();
}

// ---- file dialogs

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
    for (;;) {
        const std::optional<std::string> answer = AskFile(parent, request);
        if (!answer)
            return std::nullopt;
        std::filesystem::path file(*answer);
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
    AssertMainThread();
    TSeamState& s = State();
    std::vector<std::string> files;
    if (s.FileAnswers.empty() && !s.TestMode) {
        s.LastFileRequest =
            TFileDialogRequest{TFileDialogKind::Open, caption, directory, filter, {}};
        for (const QString& f :
             QFileDialog::getOpenFileNames(parent, Q(caption), Q(directory), Q(filter)))
            files.push_back(f.toStdString());
        return files;
    }
    const std::optional<std::string> answer =
        AskFile(parent, {TFileDialogKind::Open, caption, directory, filter, {}});
    if (!answer)
        return files;
    size_t from = 0;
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

void TFileDialog::Reset()
{
    State().FileAnswers.clear();
    State().LastFileRequest.reset();
}
