/*
 * Prepares a command shell so that it shows the door's DOS prompt and accepts EXIT in capitals.
 * KindOf picks the shell family from the file name, PromptForShell translates the prompt, and
 * ShellStartup::Make writes private start-up files and points the shell at them through its
 * environment or arguments. Make has to run before the shell is started, and the object has to
 * outlive the shell, because its destructor deletes the files.
 */
#include "platform/dos/shell_startup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/short_str.h"
#include "platform/dos/directories.h"
#include "platform/dos/leftovers.h"

namespace platform::dos {

namespace {

// DOS prompt codes ($ and a letter) and what a POSIX shell's PS1 says for them; $N, the
// current drive, is worked out when the prompt is, and $P and $$ differ by shell.
struct PromptCode {
    char Code;
    const char* Text;
};
constexpr PromptCode kPromptCodes[] = {
    {'_', "\n"}, {'G', ">"}, {'L', "<"}, {'B', "|"}, {'Q', "="}, {'E', "\x1b"},
};

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string SingleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The size test keeps the look at the '=' within the string, and the '=' itself keeps PATH from
// matching PATHEXT. The first match wins.
std::string ValueOf(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& e : env) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    }
    return std::string();
}

// Tells a variable set to nothing from a missing one, which ValueOf cannot: an empty PROMPT still
// sets an empty PS1.
bool HasVariable(const std::vector<std::string>& env, std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) {
        return e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
               e[name.size()] == '=';
    });
}

bool WriteWhole(const std::string& path, const std::string& text) {
    // O_EXCL refuses a name that already exists, a symbolic link included, and mode 0600 keeps the
    // text to its owner.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

}  // namespace

ShellKind KindOf(const std::string& host) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
    // taken. Names must match exactly: "bash" is known, "bash5" is Other.
    std::string base = host.substr(host.find_last_of('/') + 1);
    if (base == "bash") return ShellKind::Bash;
    if (base == "zsh") return ShellKind::Zsh;
    for (const char* shell : {"sh", "dash", "ksh", "mksh", "ash", "posh"}) {
        if (base == shell) return ShellKind::Posix;
    }
    return ShellKind::Other;
}

// Walks the prompt once, sending plain characters through literal, which escapes what the target
// shell would interpret. For example $P$G becomes ${PWD}> for a POSIX shell or bash and %/> for
// zsh.
std::string PromptForShell(std::string_view prompt, ShellKind kind) {
    const bool zsh = kind == ShellKind::Zsh;
    std::string out;
    auto literal = [&](char c) {
        if (zsh) {
            out += c == '%' ? std::string("%%") : std::string(1, c);
        } else if (c == '$' && kind == ShellKind::Bash) {
            // Bash takes \$ as a prompt code of its own, so the dollar sign is written by its
            // octal number, 044.
            out += "\\044";
        } else {
            if (c == '\\' || c == '`' || c == '$') out += '\\';
            out += c;
        }
    };
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        char c = prompt[i];
        // A dollar sign that ends the prompt has no code letter after it and is shown as it is.
        if (c != '$' || i + 1 == prompt.size()) {
            literal(c);
            continue;
        }
        char code = UpCase(prompt[++i]);
        if (code == 'P') {
            out += zsh ? "%/" : "${PWD}";
        } else if (code == '$') {
            literal('$');
        } else if (code == 'N') {
            // The letter is fixed when the prompt is translated, so a later change of drive does
            // not show: drive 2 gives C.
            out += char('A' + CurrentDrive());
        } else {
            for (const PromptCode& p : kPromptCodes) {
                // These texts bypass literal, since none of them holds a character that it would
                // escape.
                if (p.Code == code) out += p.Text;
            }
            // DOS shows nothing for an unknown code.
        }
    }
    return out;
}

void RemoveVariable(std::vector<std::string>& env, std::string_view name) {
    std::erase_if(env, [&](const std::string& e) {
        return e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
               e[name.size()] == '=';
    });
}

void ShellStartup::Make(ShellKind kind, std::vector<std::string>& env,
                        std::vector<std::string>& args, bool interactive) {
    std::string prompt = ValueOf(env, "PROMPT");
    bool hasPrompt = HasVariable(env, "PROMPT");
    if ((kind == ShellKind::Posix || kind == ShellKind::Bash) && hasPrompt)
        env.push_back("PS1=" + PromptForShell(prompt, ShellKind::Posix));
    // Bash and zsh get files for an interactive run alone, while a POSIX shell goes on either way.
    // The PS1 added above stays in the environment even when this returns.
    if (kind == ShellKind::Other || (kind != ShellKind::Posix && !interactive)) return;
    char name[] = "/tmp/gantry-shell-XXXXXX";
    // mkdtemp writes the final name into the array, so it must be writable. If it fails, the shell
    // starts without private files.
    if (mkdtemp(name) == nullptr) return;
    Dir = name;
    RemoveIfKilled(Dir);
    std::string setPrompt =
        hasPrompt ? "PS1=" + SingleQuoted(PromptForShell(prompt, kind)) + "\n" : "";
    switch (kind) {
        case ShellKind::Posix: {
            std::string text;
            std::string sysopEnv = ValueOf(env, "ENV");
            if (!sysopEnv.empty()) {
                text += ". " + SingleQuoted(sysopEnv) + "\n";
                RemoveVariable(env, "ENV");
                env.push_back("GANTRY_SYSOP_ENV=" + sysopEnv);
            }
            // The prompt follows the sysop's file so that a PS1 set there does not win. Command
            // names are case-sensitive, hence the alias.
            text += setPrompt + "alias EXIT=exit\n";
            if (Add("env.sh", text)) env.push_back("ENV=" + Files.back());
            break;
        }
        case ShellKind::Bash: {
            std::string text =
                "[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n"
                "unset PROMPT_COMMAND\n" +
                setPrompt + "alias EXIT=exit\n";
            // Goes right after the program name, because bash wants its long options before the
            // single-letter ones. args must therefore already hold that name.
            if (Add("bashrc", text)) args.insert(args.begin() + 1, {"--rcfile", Files.back()});
            break;
        }
        case ShellKind::Zsh: {
            // .zshenv reads the sysop's own and leaves ZDOTDIR here, so that the private
            // .zshrc is the one read; that one points ZDOTDIR back at the sysop's.
            std::string sysopDir = ValueOf(env, "ZDOTDIR");
            // Zsh itself falls back to HOME when ZDOTDIR is not set.
            if (sysopDir.empty()) sysopDir = ValueOf(env, "HOME");
            // The directory is saved after the sysop's .zshenv has run, so a ZDOTDIR chosen there
            // is the one .zshrc returns to.
            std::string zshenv = "ZDOTDIR=" + SingleQuoted(sysopDir) + "\n" +
                                 "[[ -f \"$ZDOTDIR/.zshenv\" ]] && . \"$ZDOTDIR/.zshenv\"\n" +
                                 "GANTRY_SYSOP_ZDOTDIR=$ZDOTDIR\nZDOTDIR=" + SingleQuoted(Dir) +
                                 "\n";
            // The hooks are cleared after the sysop's .zshrc, which may have set them;
            // unfunction's complaint when there is no precmd is discarded.
            std::string zshrc =
                "ZDOTDIR=$GANTRY_SYSOP_ZDOTDIR\nunset GANTRY_SYSOP_ZDOTDIR\n"
                "[[ -f \"$ZDOTDIR/.zshrc\" ]] && . \"$ZDOTDIR/.zshrc\"\n"
                "precmd_functions=()\nunfunction precmd 2>/dev/null\n" +
                setPrompt + "alias EXIT=exit\n";
            // ZDOTDIR is switched once both files are written, since .zshenv alone would lead zsh
            // to a directory without a .zshrc.
            if (Add(".zshenv", zshenv) && Add(".zshrc", zshrc)) {
                RemoveVariable(env, "ZDOTDIR");
                env.push_back("ZDOTDIR=" + Dir);
            }
            break;
        }
        case ShellKind::Other:
            break;
    }
}

bool ShellStartup::Add(const std::string& name, const std::string& text) {
    std::string path = Dir + "/" + name;
    // Registered before the file is created, so that being killed in between leaves no
    // unregistered file behind.
    RemoveIfKilled(path);
    if (!WriteWhole(path, text)) {
        KeepIfKilled(path);
        return false;
    }
    Files.push_back(path);
    return true;
}

// The files go first because rmdir takes only an empty directory. Each path's registration is
// dropped after its removal, and Dir is empty when Make created nothing.
ShellStartup::~ShellStartup() {
    for (const std::string& f : Files) {
        unlink(f.c_str());
        KeepIfKilled(f);
    }
    if (Dir.empty()) return;
    rmdir(Dir.c_str());
    KeepIfKilled(Dir);
}

}  // namespace platform::dos
