/*
 * Runs an external XSLT processor as a child process. The input and the result pass through pipes,
 * while the stylesheet is first written to a temporary file whose path becomes an argument.
 * Parameters are checked and quoted before any file is made, and their errors reach the caller as
 * they are; a later std::exception is raised again as "XSLT processing failed". The program's path
 * is one static string that all runs share.
 */
#include "mod/oxelHtmlExporter/XsltEngine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"

namespace {

// A test of 2,000 questions takes a few seconds; a processor that hangs must not hold the
// window forever.
constexpr int kXsltTimeoutMs = 5 * 60 * 1000;

// Returns a reference to the static string, which is how SetXsltEngineProgram replaces it for
// later runs.
std::string& EngineProgram()
{
    // The package's own program, never one that PATH happens to find first.
    static std::string program = "/usr/bin/Xalan";
    return program;
}

bool IsIdentifier(const std::string& s)
{
    if (s.empty())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        // A digit is accepted from the second character on: "a1" passes and "1a" does not.
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// The stylesheet's file lives in a folder of its own that only we can enter, removed with it.
class TPrivateFolder {
public:
    TPrivateFolder()
    {
        std::string pattern = GetTempDirectory();
        if (pattern.empty() || pattern.back() != '/')
            pattern += '/';
        pattern += "oxel-xslt-XXXXXX";
        // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw Exception(Format("Can't create a temporary folder: error %d.", errno));
        path_ = pattern;
    }
    ~TPrivateFolder()
    {
        // rmdir removes only an empty folder, so the files go first.
        for (const std::string& file : files_)
            ::unlink(file.c_str());
        ::rmdir(path_.c_str());
    }
    // A copy would delete the same folder a second time.
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    std::string File(const std::string& name)
    {
        // Only names the file and notes it for removal; the caller creates it.
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace

const std::string& XsltEngineProgram()
{
    return EngineProgram();
}

void SetXsltEngineProgram(const std::string& program)
{
    EngineProgram() = program;
}

std::vector<std::string> FormatXsltParameters(const std::vector<std::string>& parameters)
{
    std::vector<std::string> arguments;
    for (const std::string& parameter : parameters) {
        // The first "=" splits, so "a=b=c" gives the value "b=c". Without one, substr takes the
        // whole text as the name and the value is empty.
        const size_t equals = parameter.find('=');
        const std::string name = parameter.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : parameter.substr(equals + 1);
        if (!IsIdentifier(name))
            throw Exception(Format("Invalid parameter name: \"%s\".", name.c_str()));
        // The value is put between double quotes below, and a quote inside it would end it early.
        for (const char c : value)
            if (static_cast<unsigned char>(c) < 32 || c == '"')
                throw Exception(Format("Parameter \"%s\" has invalid value: \"%s\".", name.c_str(),
                                       value.c_str()));
        arguments.insert(arguments.end(), {"-p", name, "\"" + value + "\""});
    }
    return arguments;
}

void RunXsltEngine(TStream& input, TStream& stylesheet, TStream& output,
                   const std::vector<std::string>& parameters)
{
    std::vector<std::string> arguments = {"-u"};
    const std::vector<std::string> parameterArguments = FormatXsltParameters(parameters);
    arguments.insert(arguments.end(), parameterArguments.begin(), parameterArguments.end());
    try {
        TPrivateFolder folder;
        const std::string stylesheetFile = folder.File("stylesheet.xsl");
        {
            // The inner block closes the file before the processor opens it by name.
            TFileStream file(stylesheetFile, TFileStream::fmCreate);
            CopyStreamTail(stylesheet, file);
        }
        // "-" takes the place of an input file, as the input arrives through the pipe.
        arguments.push_back("-");
        arguments.push_back(stylesheetFile);
        const int code =
            ExecuteWithPipes(XsltEngineProgram(), arguments, input, output, kXsltTimeoutMs);
        // Thrown inside the try, so the caller reads "XSLT processing failed: Xalan exit code =
        // 1." for a code of 1.
        if (code != 0)
            throw Exception(Format("Xalan exit code = %d.", code));
    } catch (const std::exception& e) {
        throw Exception(Format("XSLT processing failed: %s", e.what()));
    }
}
