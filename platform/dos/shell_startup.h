// The command processors that take the door's prompt and EXIT, as DOS spells it: each reads
// the sysop's own start-up file first, then the door's prompt. A POSIX shell reads the file ENV
// names, which reads the sysop's own ENV; bash reads a private rc file that reads the sysop's
// ~/.bashrc; zsh reads a private ZDOTDIR whose files read the sysop's own. What would rewrite
// the prompt before each one (bash's PROMPT_COMMAND, zsh's precmd hooks) is left out. Other
// programs are started as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

enum class ShellKind { Other, Posix, Bash, Zsh };
// By the program's file name.
ShellKind KindOf(const std::string& host);

// DOS prompt codes ($P, $G, $_ ...) as the shell's prompt says them: a POSIX shell's PS1,
// which it expands at every prompt; bash's, which decodes its backslash codes first (where \$
// is its own "$ or #"); zsh's, which takes % codes.
std::string PromptForShell(std::string_view prompt, ShellKind kind);

// Removes every NAME=value of Name.
void RemoveVariable(std::vector<std::string>& env, std::string_view name);

// The private start-up files of one run, gone with the object, or with a door killed while
// the shell runs.
struct ShellStartup {
    std::string Dir;
    std::vector<std::string> Files;
    // Adds to Env and Args what the shell of Kind needs; an interactive shell (no command)
    // gets the start-up files, a POSIX shell its PS1 and ENV file either way.
    void Make(ShellKind kind, std::vector<std::string>& env, std::vector<std::string>& args,
              bool interactive);
    ~ShellStartup();

  private:
    bool Add(const std::string& name, const std::string& text);
};

}  // namespace platform::dos
