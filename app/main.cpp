/*
 * Runs the oneliner between platform boot and shutdown, then returns its code.
 */
#include "app/program.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    platform::Boot(platform::ConfigFromHost(argc, argv));
    int code = app::RunOneliner();
    platform::Shutdown();
    return code;
}
