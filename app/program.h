// The oneliner as a program: the kit's units started, then its main body.
#pragma once

namespace app {

// Runs the whole program on a booted machine and returns its exit code.
int RunOneliner();

}  // namespace app
