/*
 * Puts together two command descriptions for one caller: a shell line that has the tool write the
 * drop file, and a launch record for the door, handed to StartChild. Both use the same directory,
 * so the drop file has to be written before the door starts.
 */
#include "tests/support/headless_door.h"

#include <cstdlib>

#include "tests/support/child_process.h"

namespace testsupport {

bool WriteCallerDropFile(const std::string& dropfileTool, const std::string& dir,
                         const std::string& user, int minutes, const std::string& options) {
    // Options stay outside the quotes so that the shell splits them into separate arguments.
    const std::string command = dropfileTool + " write '" + dir + "' --user '" + user +
                                "' --time-left " + std::to_string(minutes) + " --local no --com 1" +
                                (options.empty() ? "" : " " + options) + " > /dev/null";
    return std::system(command.c_str()) == 0;
}

pid_t StartHeadlessDoor(const std::string& door, const std::string& dir, int port,
                        const std::vector<std::string>& environment, const std::string& errorLog) {
    ChildLaunch launch{.Program = door, .Dir = dir, .ErrorLog = errorLog};
    launch.Environment = {"PCEXPRESS=" + dir,
                          "GANTRY_COM1=tcp-listen:127.0.0.1:" + std::to_string(port),
                          "GANTRY_SCREEN=headless"};
    // Added last because StartChild applies the list in order: a test's GANTRY_SCREEN= then unsets
    // the headless setting above.
    launch.Environment.insert(launch.Environment.end(), environment.begin(), environment.end());
    return StartChild(launch);
}

}  // namespace testsupport
