// A tmux server of a test's own, on a socket the test names: terminals of a set size that run
// a command, the keys a sysop types into them, and what their panes show.
#pragma once

#include <string>
#include <utility>

namespace testsupport {

// True when tmux can be run here; the cases that need it skip without it.
bool TmuxIsInstalled();

class TmuxSession {
  public:
    explicit TmuxSession(std::string socketPath) : socket_(std::move(socketPath)) {}
    ~TmuxSession() { KillServer(); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // The shell's command line for tmux Args on this server, for a test to run or to put into
    // a command of its own.
    std::string Command(const std::string& args) const;
    // Runs tmux Args; the exit status as std::system gives it.
    int Run(const std::string& args) const;
    // What tmux Args print.
    std::string Output(const std::string& args) const;
    bool SendKeys(const std::string& keys) const { return Run("send-keys " + keys) == 0; }
    // The text of Target's pane ("": the current one), a line a row; "" when there is none.
    std::string Pane(const std::string& target = "") const;
    // Asks for the pane again until Text is in it, or no longer is, for at most Ms.
    bool PaneShows(const std::string& text, int ms, const std::string& target = "",
                   int stepMs = 20) const;
    bool PaneShowsNot(const std::string& text, int ms, const std::string& target = "") const;
    // The program in the foreground of Target's terminal, as tmux names it, with a newline.
    std::string Foreground(const std::string& target) const;
    // Ends the server and every terminal in it; nothing when it is not running.
    void KillServer() const;

  private:
    std::string socket_;
};

}  // namespace testsupport
