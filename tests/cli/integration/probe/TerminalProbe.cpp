// A small program over the tool's terminal layer, run by the tests on a pipe or a pty:
//   table                 prints a fixed table
//   keys <n>              key-by-key input on standard input; prints each key as hex, then the mode
//   secret                reads a secret from /dev/tty; prints its length
#include "cli/SecretPrompt.h"
#include "cli/Terminal.h"
#include "support/TerminalMode.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tolvane::cli;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "table") {
    printLine(formatTable({"URL", "SIZE", "STATE", "MOUNT PATH"},
                          {{"ram://Work", "512 MB", "mounted", "/home/u/Work"},
                           {"ram://Caf\u00E9", "2 GB", "unmounted", "/home/u/Caf\u00E9"},
                           {"ram://x"}}));
    return 0;
  }
  if (mode == "keys") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    const TerminalInput input(0);
    auto restore = enterKeyByKeyInput(input);
    printLine(tolvane::test::modeText(0));
    printLine("ready");
    for (int i = 0; i < count; ++i) {
      const auto key = input.readKey(std::chrono::seconds(10));
      if (!key) {
        printLine("none");
        continue;
      }
      std::string hex = "key";
      for (unsigned char c : *key) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, " %02x", c);
        hex += buffer;
      }
      printLine(hex);
    }
    restore();
    printLine(tolvane::test::modeText(0));
    return 0;
  }
  if (mode == "secret") {
    const auto secret = readSecret("Secret: ");
    if (!secret) {
      printLine("no secret");
      return 3;
    }
    printLine("length " + std::to_string(secret->size()));
    printLine(tolvane::test::modeText(0));
    return 0;
  }
  return 2;
}
