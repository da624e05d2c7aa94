/*
 * Runs the folder dialog from the remembered folder and stores the new choice in the user
 * settings, but only after checking that it is an existing directory.
 */
#include "tech/ui/ChooseDirectory.h"

#include <QSettings>
#include <filesystem>

#include "tech/core/Exceptions.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"

namespace {
constexpr char kKey[] = "ChooseDirectory/LastFolder";
}

std::string LastChosenDirectory()
{
    std::unique_ptr<QSettings> settings = OpenUserSettings();
    const std::string last = settings->value(kKey).toString().toStdString();
    // With an error code, is_directory reports a failed lookup as false instead of throwing, so an
    // unreachable folder is handled like a deleted one.
    std::error_code ec;
    if (last.empty() || !std::filesystem::is_directory(last, ec)) {
        if (!last.empty())
            settings->remove(kKey);  // forgotten once it is gone
        return {};
    }
    return last;
}

bool ChooseDirectory(const std::string& prompt, std::string& folder, QWidget* parent)
{
    const std::optional<std::string> chosen =
        TFileDialog::GetExistingDirectory(parent, prompt, LastChosenDirectory());
    if (!chosen)
        return false;
    std::error_code ec;
    if (chosen->empty() || !std::filesystem::is_directory(*chosen, ec))
        throw Exception("Недопустимая папка.");
    // Assigned only after the check, so a rejected path leaves the caller's folder unchanged.
    folder = *chosen;
    std::unique_ptr<QSettings> settings = OpenUserSettings();
    settings->setValue(kKey, QString::fromStdString(folder));
    settings->sync();
    return true;
}
