/*
 * Turns the finding that a place is not under root's control alone into English for error
 * messages. The wording is chosen by `control.kind`: what() gives a clause without a full stop,
 * which callers set into a sentence of their own, while the other three functions return whole
 * sentences. The shell commands in these texts are for the reader to run; nothing here runs them.
 */
#include "core/errors/ForeignControlText.h"

#include <cstring>

namespace tolvane::ForeignControlText {
namespace {

using Kind = platform::ForeignControl::Kind;

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// sudo takes "#<uid>" for an id without an account.
std::string userArgument(const platform::ForeignControl& control) {
  // The single quotes matter: in a shell an unquoted word starting with # begins a comment. Owner
  // 1001 without a name gives '#1001', owner "u" gives plain u.
  return control.ownerName.empty() ? "'#" + std::to_string(control.owner) + "'" : control.ownerName;
}

}  // namespace

std::string what(const platform::ForeignControl& control) {
  // `inside` marks an item found within the folder and not the folder itself or the way to it, so
  // "it" refers to the folder the caller's sentence has already named.
  const std::string item = quoted(control.path) + (control.inside ? " inside it" : "");
  switch (control.kind) {
    case Kind::symbolicLink: return item + " is a symbolic link";
    case Kind::otherOwner: return item + " belongs to another user";
    case Kind::writableByOthers: return item + " is writable by other users";
    case Kind::unexamined:
      // `control.error` is read as an errno number, and only for this kind.
      return item + " cannot be examined (" + std::strerror(control.error) + ")";
  }
  return item;
}

std::string wayOut(const platform::ForeignControl& control) {
  switch (control.kind) {
    case Kind::otherOwner:
      // The ellipsis stands for the arguments of the reader's own create command.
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

std::string copyIn(const platform::ForeignControl& control, const std::string& folder,
                   const std::optional<std::string>& snapshot) {
  // The trailing "/." makes cp copy what the snapshot holds, hidden entries included, and not the
  // snapshot folder itself. Without a local snapshot the string stays empty, which command() below
  // takes as nothing to copy.
  const std::string asRoot = snapshot ? "sudo cp -a " + quoted(*snapshot + "/.") + " " + quoted(folder) : "";
  // Puts the steps in brackets with a leading space, so the result can follow a word directly.
  // With `before` "chmod go-w X" and a snapshot it gives " (chmod go-w X; sudo cp -a …)"; with
  // neither it gives an empty string and the sentence closes without brackets.
  const auto command = [&](const std::string& before) {
    if (asRoot.empty()) return before.empty() ? std::string() : " (" + before + ")";
    return " (" + (before.empty() ? "" : before + "; ") + asRoot + ")";
  };
  switch (control.kind) {
    case Kind::otherOwner:
      // Here only an item in the folder is another user's, so writing as that user would not fit;
      // root copies after the ownership is settled.
      if (control.inside) return "Do it as root once nothing in it is another user's" + command("") + ".";
      if (!snapshot) {
        return "Fetch them as root into a folder only root can change, then copy them in as that user.";
      }
      // The first tar runs as root and only reads the snapshot; the second runs as the owner and
      // does all the writing, so root never writes into that user's folder. The p in -xp keeps the
      // permissions.
      return "Do it as that user, root only reading them (sudo tar -C " + quoted(*snapshot) + " -c . | sudo -u " +
             userArgument(control) + " tar -C " + quoted(folder) + " -xp).";
    case Kind::writableByOthers:
      return "Do it as root once it is writable by root alone" + command("chmod go-w " + quoted(control.path)) + ".";
    case Kind::symbolicLink:
      // No command is offered even with a snapshot, because `asRoot` names `folder` and would go
      // through the link.
      return "Do it as root by the folder's real path, once no other user can change it or the way to it.";
    case Kind::unexamined:
      return "Do it as root once it is clear that no other user can change the folder, the way to it or what it "
             "holds" +
             command("") + ".";
  }
  return {};
}

std::string notDeleted(const std::string& folder, const platform::ForeignControl& control,
                       const std::optional<std::string>& savedCopy) {
  // Both paths are printed because `control.path` can be a different place from `folder`, such as
  // an item in it.
  std::string text = "Did not delete " + quoted(folder) + ": " + what(control) +
                     ", and root deletes nothing another user can change. Delete it yourself if you mean to.";
  if (savedCopy) {
    text += " The volume's saved copy never reached the folder and was moved to " + quoted(*savedCopy) +
            "; delete it as well if you mean to.";
  }
  return text;
}

}  // namespace tolvane::ForeignControlText
