/*
 * Drives tmux through shell commands. Command puts the server's socket before the arguments; Run
 * gives the shell's status for that line and Output its text. The pane queries read through
 * Output, and the waits ask Pane again until the text appears or goes.
 */
#include "tests/support/tmux_session.h"

#include <cstdlib>

#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace testsupport {

bool TmuxIsInstalled() {
    return std::system("command -v tmux > /dev/null 2>&1") == 0;
}

std::string TmuxSession::Command(const std::string& args) const {
    return "tmux -S " + socket_ + " " + args;
}

int TmuxSession::Run(const std::string& args) const {
    return std::system(Command(args).c_str());
}

std::string TmuxSession::Output(const std::string& args) const {
    return CommandOutput(Command(args));
}

std::string TmuxSession::Pane(const std::string& target) const {
    return Output("capture-pane -p" + (target.empty() ? "" : " -t " + target) + " 2> /dev/null");
}

bool TmuxSession::PaneShows(const std::string& text, int ms, const std::string& target,
                            int stepMs) const {
    return Until([&] { return Pane(target).find(text) != std::string::npos; }, ms, stepMs);
}

bool TmuxSession::PaneShowsNot(const std::string& text, int ms, const std::string& target) const {
    // A pane that does not exist reads as "", so this is true for it at once.
    return Until([&] { return Pane(target).find(text) == std::string::npos; }, ms);
}

std::string TmuxSession::Foreground(const std::string& target) const {
    // The quotes keep the shell from taking the # as the start of a comment.
    return Output("display-message -p -t " + target + " '#{pane_current_command}'");
}

void TmuxSession::KillServer() const {
    Run("kill-server 2> /dev/null");
}

}  // namespace testsupport
