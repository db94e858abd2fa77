#pragma once
// vorn-hsms run: the HSMS engine over a pushed repository store, optionally playing one scenario.

namespace vorn::tools {

// The words of "vorn-hsms run" after the program name, as its usage line shows them.
extern const char kRunUsage[];

// argv[1] is "run". Returns the process exit code.
int RunEngine(int argc, char** argv);

}  // namespace vorn::tools
