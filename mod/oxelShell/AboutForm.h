#pragma once
// The About box "О программе" (product, version, notice of rights, links to the web site and,
// in the modular program, the list of loaded modules) and that list, "Модули".

#include <QDialog>
#include <string>
#include <vector>

class TAboutForm : public QDialog {
    Q_OBJECT

public:
    TAboutForm(const std::string& sitePage, const std::string& subheading,
               QWidget* parent = nullptr);

    // Opens the box modally; the site link opens the web site's address plus sitePage.
    static void OpenModal(const std::string& sitePage, const std::string& subheading);
};

class TModuleForm : public QDialog {
    Q_OBJECT

public:
    explicit TModuleForm(const std::vector<std::string>& moduleNames, QWidget* parent = nullptr);

    // Lists the loaded modules (LoadedModuleNames) and opens the window modally.
    static void OpenModal();
};

// Names of the project's libraries loaded in the process: the file names without folder and
// extension, sorted. The program itself and the system's libraries (under /usr and /lib) are
// left out.
std::vector<std::string> LoadedModuleNames();
// The same rule over a list of library paths.
std::vector<std::string> ModuleNamesOf(const std::vector<std::string>& libraryPaths);

// The site's page of third-party components, under the web site's address.
inline constexpr char kThirdPartiesPage[] = "third_parties/";
