#include "core/errors/ForeignControlText.h"

#include <cstring>

namespace tolvane::ForeignControlText {
namespace {

using Kind = platform::ForeignControl::Kind;

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// sudo takes "#<uid>" for an id without an account.
std::string userArgument(const platform::ForeignControl& control) {
  return control.ownerName.empty() ? "'#" + std::to_string(control.owner) + "'" : control.ownerName;
}

}  // namespace

std::string what(const platform::ForeignControl& control) {
  const std::string item = quoted(control.path) + (control.inside ? " inside it" : "");
  switch (control.kind) {
    case Kind::symbolicLink: return item + " is a symbolic link";
    case Kind::otherOwner: return item + " belongs to another user";
    case Kind::writableByOthers: return item + " is writable by other users";
    case Kind::unexamined:
      return item + " cannot be examined (" + std::strerror(control.error) + ")";
  }
  return item;
}

std::string wayOut(const platform::ForeignControl& control) {
  switch (control.kind) {
    case Kind::otherOwner:
      return "Run tolvane as that user (sudo -u " + userArgument(control) +
             " tolvane create \u2026) to keep a volume there.";
    case Kind::writableByOthers:
      return "Root keeps a volume only where no other user can change the folder, the way to it or what it "
             "holds: make it writable by root alone (chmod go-w " +
             quoted(control.path) + "), or run tolvane as the user the folder is for.";
    case Kind::symbolicLink:
      return "Root keeps a volume only where no other user can change the folder or the way to it, and follows "
             "no symbolic link there: name the folder by its real path.";
    case Kind::unexamined:
      return "Root keeps a volume only where it can tell that no other user can change the folder, the way to it "
             "or what it holds.";
  }
  return {};
}

}  // namespace tolvane::ForeignControlText
