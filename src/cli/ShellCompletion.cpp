/*
 * Turns a CLI11 command tree into a completion script for bash, zsh or fish. The tree is first
 * flattened into a list with one entry for each command, root first, and the script writers work
 * from that list alone. A finished script walks the words typed so far to find the command the
 * cursor is in, then offers that command's subcommands, options, option values or volumes. The
 * bash and zsh walk turns aliases into main names, while the fish walk keeps words as typed, so
 * the fish rules are repeated for each spelling of a command path.
 */
#include "cli/ShellCompletion.h"

#include <CLI/CLI.hpp>

#include <sstream>
#include <vector>

namespace tolvane::cli {
namespace {

// One visible option of a command. When it takes a value but has no fixed choices, the scripts
// suppress candidates instead of guessing.
struct OptionInfo {
  std::vector<std::string> names;  // "--size", "-s"
  std::string description;
  bool takesValue = false;
  std::vector<std::string> values;  // fixed choices, when the option has them
};

// One command of the tree. Its path holds main names, not aliases, so it works as the key by which
// the script writers find a command's parent and children.
struct CommandInfo {
  std::vector<std::string> path;  // without the program name
  std::string description;
  std::vector<std::string> names;  // the command's name and aliases (empty for the root)
  std::vector<std::string> children;  // every name and alias of the direct subcommands
  std::vector<OptionInfo> options;
  bool hasPositional = false;
  bool positionalIsVolume = false;  // a volume reference (or a mount path): ram:// links and files
};

// The positionals that name a volume: a mount path or a ram:// link.
bool namesVolume(const CLI::Option& positional) {
  // The match is on the exact name, so a volume positional declared under another name gets no
  // volume candidates.
  const std::string& name = positional.get_name();
  return name == "ref" || name == "path";
}

// "{a,b}" (a set validator's description) gives a and b.
std::vector<std::string> choicesFrom(const std::string& description) {
  std::vector<std::string> values;
  // The size test comes first because front() and back() are undefined on an empty string. With
  // "{a,b}" the inner text is the 3 characters "a,b"; "{}" gives no values.
  if (description.size() < 2 || description.front() != '{' || description.back() != '}') return values;
  std::stringstream items(description.substr(1, description.size() - 2));
  std::string item;
  while (std::getline(items, item, ',')) values.push_back(item);
  return values;
}

// Appends the command itself, then everything below it, depth first. The caller passes an empty
// path for the root, which therefore gets no names; the writers skip it where a command must be
// recognised by a typed word.
void collect(const CLI::App& command, std::vector<std::string> path, std::vector<CommandInfo>& out) {
  CommandInfo info;
  info.path = path;
  info.description = command.get_description();
  if (!path.empty()) {
    info.names.push_back(command.get_name());
    for (const auto& alias : command.get_aliases()) info.names.push_back(alias);
  }
  // The filter that accepts everything matters: without one, CLI11 returns the subcommands found
  // while parsing, not the declared ones.
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    info.children.push_back(sub->get_name());
    for (const auto& alias : sub->get_aliases()) info.children.push_back(alias);
  }
  for (const CLI::Option* option : command.get_options()) {
    // An empty group is how CLI11 marks an option as hidden from help.
    if (option->get_group().empty()) continue;
    if (option->get_lnames().empty() && option->get_snames().empty()) {
      info.hasPositional = true;
      // One positional that names a volume is enough, in whatever order they were declared.
      info.positionalIsVolume = info.positionalIsVolume || namesVolume(*option);
      continue;
    }
    OptionInfo entry;
    for (const auto& name : option->get_lnames()) entry.names.push_back("--" + name);
    for (const auto& name : option->get_snames()) entry.names.push_back("-" + name);
    entry.description = option->get_description();
    // A flag expects no items, so its maximum is 0 and the word after it is not completed as its
    // value.
    entry.takesValue = option->get_items_expected_max() > 0;
    // Only the first validator is looked at. One whose description is not a braced list leaves the
    // values empty, which counts as having no fixed choices.
    try {
      if (auto* validator = const_cast<CLI::Option*>(option)->get_validator(0)) {
        entry.values = choicesFrom(validator->get_description());
      }
    } catch (const CLI::OptionNotFound&) {
      // No validator: any value.
    }
    info.options.push_back(std::move(entry));
  }
  out.push_back(info);
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    auto childPath = path;
    // Only the main name extends the path; pathSpellings brings the aliases back where a script
    // needs them.
    childPath.push_back(sub->get_name());
    collect(*sub, childPath, out);
  }
}

// An empty list gives the empty text, which is how the root's path appears in the generated
// patterns.
std::string join(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// Single quotes for the shells; a quote inside becomes '\''.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Single-quoted shell text has no escapes, so the quote is closed, an escaped quote added and
    // a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Every spelling of a command path ("ls" for "list"), as the shells see the typed words.
std::vector<std::string> pathSpellings(const CommandInfo& info, const std::vector<CommandInfo>& all) {
  // Starts from one empty spelling and multiplies it by the names at each depth. With "ls" as an
  // alias of "list", the path remote, list gives "remote", then "remote list" and "remote ls". The
  // root's empty path keeps the single empty spelling.
  std::vector<std::string> spellings{""};
  for (std::size_t depth = 0; depth < info.path.size(); ++depth) {
    std::vector<std::string> prefix(info.path.begin(), info.path.begin() + static_cast<long>(depth) + 1);
    // The main name stands in if no entry has this prefix as its path.
    std::vector<std::string> names{info.path[depth]};
    for (const auto& other : all) {
      if (other.path == prefix) names = other.names;
    }
    std::vector<std::string> next;
    for (const auto& start : spellings) {
      for (const auto& name : names) next.push_back(start.empty() ? name : start + " " + name);
    }
    spellings = next;
  }
  return spellings;
}

std::vector<std::string> allOptionNames(const CommandInfo& info) {
  std::vector<std::string> names;
  for (const auto& option : info.options) names.insert(names.end(), option.names.begin(), option.names.end());
  return names;
}

// The ram:// links of the registered volumes, read from `tolvane list -a` (its first column).
constexpr const char* kListRefs = "command tolvane list -a 2>/dev/null | awk '$1 ~ /^ram:\\/\\// { print $1 }'";

// bash and zsh share the walk over the typed words; they differ in how words are read and
// candidates offered. A value option without fixed choices offers nothing: no value is a file.
std::string bourneScript(const std::vector<CommandInfo>& commands, bool zsh) {
  const std::string offerVolumes = "_tolvane_volumes";
  const std::string offerNothing = zsh ? "_message value" : "COMPREPLY=()";
  // compadd filters by the typed prefix itself, whereas bash needs compgen to do it with $cur. The
  // "--" in both lets words that begin with a dash pass as data.
  auto offerWords = [&](const std::vector<std::string>& words) {
    return zsh ? "compadd -- " + join(words, " ") : "COMPREPLY=($(compgen -W " + shellQuoted(join(words, " ")) + " -- \"$cur\"))";
  };
  std::ostringstream s;
  // Both walks skip the program name and stop before the word under the cursor. They start at 2 in
  // zsh and 1 in bash because zsh arrays count from 1 and bash arrays from 0.
  if (zsh) {
    s << "#compdef tolvane\n"
         "# zsh completion for tolvane\n"
         "_tolvane_volumes() {\n"
         "  local -a refs\n"
         "  refs=(${(f)\"$(" << kListRefs << ")\"})\n"
         "  (( ${#refs} )) && compadd -- $refs\n"
         "  _files\n"
         "}\n"
         "_tolvane() {\n"
         "  local cur prev path_ word i\n"
         "  cur=\"${words[CURRENT]}\"\n"
         "  prev=\"${words[CURRENT-1]}\"\n"
         "  path_=\"\"\n"
         "  for ((i = 2; i < CURRENT; i++)); do\n"
         "    word=\"${words[i]}\"\n";
  } else {
    s << "# bash completion for tolvane\n"
         "# A volume: its ram:// link or a path. bash splits words at ':', so the link is matched\n"
         "# against the whole typed word and offered without what precedes the last ':'.\n"
         "_tolvane_volumes() {\n"
         "  local line=\"${COMP_LINE:0:COMP_POINT}\" full refs\n"
         "  full=\"${line##*[[:space:]]}\"\n"
         "  refs=\"$(" << kListRefs << ")\"\n"
         "  COMPREPLY=($(compgen -W \"$refs\" -- \"$full\"))\n"
         "  if [[ \"$full\" == *:* ]]; then\n"
         "    local before=\"${full%\"${full##*:}\"}\"\n"
         "    COMPREPLY=(\"${COMPREPLY[@]#\"$before\"}\")\n"
         "  else\n"
         "    COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "_tolvane() {\n"
         "  local cur prev path_ word i\n"
         "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "  prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  path_=\"\"\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=\"${COMP_WORDS[i]}\"\n";
  }
  // Each step looks up the path so far together with the next word. Words that match no pattern,
  // such as options, leave the path alone. The patterns are quoted because a bare "|" would
  // separate alternatives.
  s << "    case \"${path_}|${word}\" in\n";
  for (const auto& info : commands) {
    if (info.path.empty()) continue;
    // Only the path is filled in, as pathSpellings reads nothing else of its first argument.
    CommandInfo parent;
    parent.path.assign(info.path.begin(), info.path.end() - 1);
    for (const auto& spelling : pathSpellings(parent, commands)) {
      for (const auto& name : info.names) {
        // The main name is appended whichever alias was typed, with a space only if the path is
        // not empty: "remote" followed by "ls" becomes "remote list".
        s << "      " << shellQuoted(spelling + "|" + name) << ") path_=\"${path_:+$path_ }" << info.path.back()
          << "\" ;;\n";
      }
    }
  }
  s << "    esac\n"
       "  done\n"
       "  case \"${path_}|${prev}\" in\n";
  for (const auto& info : commands) {
    for (const auto& option : info.options) {
      // When the previous word is an option that takes a value, its candidates are set and the
      // function returns, so the command's own words are not offered in the value's place.
      if (!option.takesValue) continue;
      for (const auto& name : option.names) {
        s << "    " << shellQuoted(join(info.path, " ") + "|" + name) << ")\n"
          << "      " << (option.values.empty() ? offerNothing : offerWords(option.values)) << "; return ;;\n";
      }
    }
  }
  s << "  esac\n"
       "  case \"$path_\" in\n";
  for (const auto& info : commands) {
    std::vector<std::string> words = info.children;
    const auto options = allOptionNames(info);
    words.insert(words.end(), options.begin(), options.end());
    s << "    " << shellQuoted(join(info.path, " ")) << ")\n";
    // With a positional, a word starting with "-" is completed as an option and any other word as
    // the positional.
    if (info.hasPositional) {
      s << "      if [[ \"$cur\" == -* ]]; then " << offerWords(words) << "; else "
        << (info.positionalIsVolume ? offerVolumes : offerNothing) << "; fi ;;\n";
    } else {
      s << "      " << offerWords(words) << " ;;\n";
    }
  }
  s << "  esac\n"
       "}\n";
  // zsh runs a #compdef script as the completion function itself, so the script must end by
  // calling what it defined. bash only sources it and needs the function registered.
  if (zsh) {
    s << "_tolvane \"$@\"\n";
  } else {
    s << "complete -o filenames -F _tolvane tolvane\n";
  }
  return s.str();
}

// File completion is switched off for the whole program at the start, and the volume rules further
// down switch it back on for themselves.
std::string fishScript(const std::vector<CommandInfo>& commands) {
  std::ostringstream s;
  s << "# fish completion for tolvane\n"
       "complete -c tolvane -f\n"
       "function __tolvane_path\n"
       "  set -l words (commandline -opc)\n"
       "  set -l path\n"
       "  for word in $words[2..-1]\n"
       "    switch \"$path|$word\"\n";
  for (const auto& info : commands) {
    if (info.path.empty()) continue;
    CommandInfo parent;
    parent.path.assign(info.path.begin(), info.path.end() - 1);
    for (const auto& spelling : pathSpellings(parent, commands)) {
      for (const auto& name : info.names) {
        // The typed name is kept, not the main one. path is a fish list, which "$path|$word" joins
        // with spaces, so it compares equal to a spelling.
        s << "      case " << shellQuoted(spelling + "|" + name) << "\n"
          << "        set path " << (spelling.empty() ? "" : "$path ") << name << "\n";
      }
    }
  }
  s << "    end\n"
       "  end\n"
       "  echo \"path:$path\"\n"
       "end\n";
  for (const auto& info : commands) {
    for (const auto& spelling : pathSpellings(info, commands)) {
      // Quoted twice: the inner quotes keep a path with spaces as one argument of test, the outer
      // ones make the whole test the single argument of -n.
      const std::string condition = "-n " + shellQuoted("test (__tolvane_path) = " + shellQuoted("path:" + spelling));
      for (const auto& child : commands) {
        // A direct child has a path exactly one longer that begins with this one. The size test
        // must come first, since equal reads as many elements from the child as the parent has.
        if (child.path.size() != info.path.size() + 1 ||
            !std::equal(info.path.begin(), info.path.end(), child.path.begin())) {
          continue;
        }
        for (const auto& name : child.names) {
          s << "complete -c tolvane " << condition << " -a " << shellQuoted(name) << " -d " << shellQuoted(child.description)
            << "\n";
        }
      }
      for (const auto& option : info.options) {
        s << "complete -c tolvane " << condition;
        for (const auto& name : option.names) {
          if (name.rfind("--", 0) == 0) {
            s << " -l " << shellQuoted(name.substr(2));
          } else {
            s << " -s " << shellQuoted(name.substr(1));
          }
        }
        if (option.takesValue) {
          // -x: a value is required and it is no file name.
          s << " -x";
          if (!option.values.empty()) s << " -a " << shellQuoted(join(option.values, " "));
        }
        s << " -d " << shellQuoted(option.description) << "\n";
      }
      if (info.positionalIsVolume) {
        s << "complete -c tolvane " << condition << " -F -a "
          << shellQuoted("(command tolvane list -a 2>/dev/null | string match -r '^ram://\\S+')") << "\n";
      }
    }
  }
  return s.str();
}

}  // namespace

std::string completionScript(const CLI::App& root, std::string_view shell) {
  std::vector<CommandInfo> commands;
  collect(root, {}, commands);
  if (shell == "bash") return bourneScript(commands, false);
  if (shell == "zsh") return bourneScript(commands, true);
  if (shell == "fish") return fishScript(commands);
  return {};
}

}  // namespace tolvane::cli
