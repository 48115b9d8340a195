// The launcher as a board runs it, in a forked child: in the board's door directory, with
// none of the node's variables inherited, private directories under Tmp, standard input and
// output on /dev/null, and the built door after "--".
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace e2etest {

[[noreturn]] inline void ExecGantryDoor(const std::string& boardDir, const std::string& tmp,
                                        const std::vector<std::string>& args) {
    if (chdir(boardDir.c_str()) != 0) _exit(126);
    for (const char* name : {"PCEXPRESS", "GANTRY_COM1", "GANTRY_SCREEN"}) unsetenv(name);
    setenv("TMPDIR", tmp.c_str(), 1);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    std::vector<std::string> all{GANTRY_DOOR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--");
    all.push_back(ONELINER_BINARY);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(GANTRY_DOOR_BINARY, argv.data());
    _exit(127);
}

}  // namespace e2etest
