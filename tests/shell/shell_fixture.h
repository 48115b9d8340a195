// A machine in a temporary directory with the shell unit started, and the directory's DOS
// name for the expected texts.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "comm/port_table.h"
#include "shell/shell_unit.h"
#include "tests/support/machine_fixture.h"

namespace shelltest {

class ShellTest : public testsupport::TempDirMachineTest {
  protected:
    void SetUp() override {
        testsupport::TempDirMachineTest::SetUp();
        comm::CommUnitInit();
        shell::ShellUnitInit();
        dosDir_ = DosName(std::filesystem::canonical(dir_).string()) + "\\";
    }
    // C: is the host's root: /tmp/x is C:\tmp\x.
    static std::string DosName(const std::string& host) {
        std::string dos = "C:" + host;
        for (char& c : dos) c = c == '/' ? '\\' : c;
        return dos;
    }
    void Touch(const std::string& name, const std::string& text = "") {
        std::ofstream(dir_ + "/" + name) << text;
    }
    void MakeDir(const std::string& name) {
        std::filesystem::create_directories(dir_ + "/" + name);
    }
    std::string dosDir_;  // the case directory in DOS form, ending in a backslash
};

}  // namespace shelltest
