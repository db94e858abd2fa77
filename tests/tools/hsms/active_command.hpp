#pragma once
// vorn-hsms active: the host side of the HSMS link, driven by command lines on standard input.

namespace vorn::tools {

// The words of "vorn-hsms active" after the program name, as its usage line shows them.
extern const char kActiveUsage[];

// argv[1] is "active". Returns the process exit code.
int RunActive(int argc, char** argv);

}  // namespace vorn::tools
