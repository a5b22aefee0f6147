#pragma once

// Where this build's sources, build tree and programs are. One generated source of the test support
// library holds them, not a definition on every suite's command line: every other test object is then
// the same in a checkout in another folder, and a compiler cache hands it over there.
namespace tolvane::test {

const char* sourceDir();
const char* binaryDir();
// The programs the integration suites run.
const char* toolProgram();
const char* helperProgram();
const char* appProgram();
const char* busyPromptProbe();
const char* terminalProbe();

}  // namespace tolvane::test
