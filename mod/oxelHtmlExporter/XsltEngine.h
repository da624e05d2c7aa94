#pragma once
// Runs an XSLT 1.0 stylesheet through the Xalan program of the system (a child process with
// the XML on its standard input and the result on its standard output).

#include <string>
#include <vector>

class TStream;

// The processor: Debian's /usr/bin/Xalan (package xalan) unless a test names another program.
const std::string& XsltEngineProgram();
void SetXsltEngineProgram(const std::string& program);

// The processor's arguments for name=value strings: "-p", the name and the value in double
// quotes (an XPath string literal) per parameter. Raises "Invalid parameter name: "%s"." for
// a name that is not an identifier and "Parameter "%s" has invalid value: "%s"." for a value
// with a control character or a double quote, which no literal can carry.
std::vector<std::string> FormatXsltParameters(const std::vector<std::string>& parameters);

// Transforms input (from its position) with the rest of stylesheet into output. Parameter
// errors pass unchanged; any other failure (no processor, a non-zero exit, the time-out)
// raises "XSLT processing failed: %s". What output holds after a failure is undefined.
void RunXsltEngine(TStream& input, TStream& stylesheet, TStream& output,
                   const std::vector<std::string>& parameters);
