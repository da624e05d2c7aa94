/*
 * Builds two modal windows, the About box and the list of loaded modules, and works out that list
 * from the libraries the dynamic loader reports. The About box offers a button to the list only
 * when the program runs with packages. Opening the list asks the loader for its paths, drops the
 * system's, shortens the rest to sorted names and hands them to the window, which just shows them.
 * Both windows are placed and run by the same helper, and both close through the reject role of
 * their button box.
 */
#include "mod/oxelShell/AboutForm.h"

#include <link.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "mod/oxelShell/ShellLinks.h"
#include "mod/oxelShell/ShellPictures.h"
#include "mod/oxelShell/ShellSettings.h"
#include "mod/oxelSystem/ProgramInfo.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ProcessUtils.h"
#include "tech/ui/FormUtils.h"

namespace {

// Plain text is set outright because Qt would otherwise guess the format and could render a text
// with tags as rich text. The label has no parent yet; the layout it is added to gives it one.
QLabel* NewLabel(const std::string& text, const char* name)
{
    auto* label = new QLabel(QString::fromStdString(text));
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The box owns the button, and the role decides which signal of the box a click raises: RejectRole
// raises rejected, which the windows connect to reject.
QPushButton* AddButton(QDialogButtonBox& box, const char* caption, const char* name,
                       QDialogButtonBox::ButtonRole role)
{
    QPushButton* button = box.addButton(QString::fromUtf8(caption), role);
    button->setObjectName(name);
    return button;
}

// Centring comes before restoring, so that a remembered position has the last word.
void OpenForm(QDialog& form)
{
    CenterOverParent(form);
    RestoreFormPosition(form);
    ShowModalForm(form);
}

int CollectLibrary(dl_phdr_info* info, size_t, void* data)
{
    auto& paths = *static_cast<std::vector<std::string>*>(data);
    // The first entry, with no name, is the program itself.
    if (info->dlpi_name && *info->dlpi_name)
        paths.emplace_back(info->dlpi_name);
    // Any other value would end the walk through the libraries at this one.
    return 0;
}

bool SystemLibrary(const std::string& path)
{
    // Only the start of the path counts, and the closing slash keeps a folder such as /usrdata/
    // from matching /usr/. A library under /usr/local/ does count as the system's.
    for (const char* folder : {"/usr/", "/lib/", "/lib64/", "/lib32/"})
        if (path.rfind(folder, 0) == 0)
            return true;
    return path.find('/') == std::string::npos;  // the kernel's virtual library
}

}  // namespace

TAboutForm::TAboutForm(const std::string& sitePage, const std::string& subheading, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("AboutForm");
    setWindowTitle(QString::fromUtf8("О программе"));

    auto* gbxMain = new QGroupBox;
    gbxMain->setObjectName("gbxMain");
    auto* grid = new QGridLayout(gbxMain);
    auto* imgIcon = new QLabel;
    imgIcon->setObjectName("imgIcon");
    imgIcon->setPixmap(ShellAboutPicture({56, 64}));
    grid->addWidget(imgIcon, 0, 0, 4, 1, Qt::AlignTop);

    QLabel* lblProgramTitle = NewLabel(kProductName, "lblProgramTitle");
    QFont titleFont = lblProgramTitle->font();
    // Scaled from the label's own font and not set to a fixed size, so the title grows with the
    // user's font.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.5);
    titleFont.setBold(true);
    lblProgramTitle->setFont(titleFont);
    grid->addWidget(lblProgramTitle, 0, 1, 1, 2);
    grid->addWidget(NewLabel(subheading, "lblSubheading"), 1, 1, 1, 2);
    grid->addWidget(NewLabel("Версия " + TProgramInfo::GetVersion(), "lblVersion"), 2, 1, 1, 2);
    grid->addWidget(NewLabel(TProgramInfo::GetCopyright(), "lblCopyright"), 3, 1, 1, 2);

    const std::string site = TProgramInfo::GetWebsiteUrl();
    grid->addWidget(NewLabel("Веб-сайт:", "lblSiteCaption"), 4, 1);
    // Shows the bare address but opens the page under it. The two are joined as they stand, so the
    // slash between them has to come from one of the strings.
    grid->addWidget(NewSiteLink(site, site + sitePage, "lblSite"), 4, 2);
    grid->addWidget(
        NewSiteLink("Сторонние компоненты", site + kThirdPartiesPage, "lblThirdParties"), 5, 1, 1,
        2);
    grid->setColumnStretch(2, 1);

    auto* buttons = new QDialogButtonBox;
    if (UsingPackages()) {
        QPushButton* btnModules =
            AddButton(*buttons, "Модули...", "btnModules", QDialogButtonBox::ActionRole);
        // A push button in a dialog becomes the default one while it has the focus; with that off,
        // Enter still closes the box.
        btnModules->setAutoDefault(false);
        connect(btnModules, &QPushButton::clicked, this, [] { TModuleForm::OpenModal(); });
    }
    QPushButton* btnOk = AddButton(*buttons, "Закрыть", "btnOk", QDialogButtonBox::RejectRole);
    btnOk->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbxMain);
    layout->addWidget(buttons);
    SetMinimumClientSize(*this, {449, 153});
}

void TAboutForm::OpenModal(const std::string& sitePage, const std::string& subheading)
{
    TAboutForm form(sitePage, subheading);
    OpenForm(form);
}

TModuleForm::TModuleForm(const std::vector<std::string>& moduleNames, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("ModuleForm");
    setWindowTitle(QString::fromUtf8("Модули"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);

    QLabel* lblModuleCount = NewLabel(
        Format("Загружено модулей: %d", static_cast<int>(moduleNames.size())), "lblModuleCount");
    auto* memModules = new QPlainTextEdit;
    memModules->setObjectName("memModules");
    memModules->setReadOnly(true);
    memModules->setLineWrapMode(QPlainTextEdit::NoWrap);
    memModules->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memModules->setAccessibleName(QString::fromUtf8("Модули"));
    QStringList lines;
    for (const std::string& name : moduleNames)
        lines << QString::fromStdString(name);
    memModules->setPlainText(lines.join('\n'));
    // Ties the caption to the list, so that assistive tools can relate the two.
    lblModuleCount->setBuddy(memModules);

    auto* buttons = new QDialogButtonBox;
    QPushButton* btnClose =
        AddButton(*buttons, "Закрыть", "btnClose", QDialogButtonBox::RejectRole);
    btnClose->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(lblModuleCount);
    layout->addWidget(memModules, 1);
    layout->addWidget(buttons);
    SetMinimumClientSize(*this, {220, 367});
}

void TModuleForm::OpenModal()
{
    TModuleForm form(LoadedModuleNames());
    OpenForm(form);
}

std::vector<std::string> ModuleNamesOf(const std::vector<std::string>& libraryPaths)
{
    std::vector<std::string> names;
    for (const std::string& path : libraryPaths) {
        if (SystemLibrary(path))
            continue;
        std::string name = std::filesystem::path(path).filename().string();
        if (const size_t so = name.find(".so"); so != std::string::npos && so > 0)
            name.resize(so);
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The loader calls CollectLibrary for each loaded object before it returns, so handing it the
// address of a local vector is enough.
std::vector<std::string> LoadedModuleNames()
{
    std::vector<std::string> paths;
    ::dl_iterate_phdr(CollectLibrary, &paths);
    return ModuleNamesOf(paths);
}
