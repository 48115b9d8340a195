// A whole run of the door with a caller on COM1: the node's files in the case's directory
// (PCEXPRESS names it), the caller at the far end of an in-memory wire on the emulated chip,
// and the line up as the board leaves it. A fresh line for every SetUp: a hang-up takes the
// carrier with it.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "comm/uart_registers.h"
#include "door/board_records.h"
#include "platform/chips/uart16550.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/screen/screen.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/node_files.h"
#include "tests/support/wall_file.h"

namespace e2etest {

class CallerOnCom1Test : public testsupport::TempDirMachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override { c.Environment = {"PCEXPRESS=" + dir_}; }
    void SetUp() override {
        TempDirMachineTest::SetUp();
        wire_ = std::make_unique<platform::wires::MemoryWire>();
        PutTheCallerOnTheLine();
    }
    // The wire on COM1 with DTR and RTS up, as the board leaves a caller's line; nothing
    // received yet.
    void PutTheCallerOnTheLine() {
        platform::serial::ConnectWire(1, wire_.get());
        platform::io::PortOut(
            std::uint16_t(platform::serial::Com(1).Base + platform::Uart16550::kModemControl),
            comm::uart::kMcrDtr | comm::uart::kMcrRts);
        wire_->ClearFarReceived();
    }

    // The records as a board writes them for this caller; a case changes what it needs.
    static door::CallerInfoRec Caller() {
        door::CallerInfoRec c{};
        c.UserName = "Remote Caller";
        c.ComNumber = 1;
        c.TimeLeft = 45;
        return c;
    }
    door::BoardConfigRec Board() const {
        door::BoardConfigRec b{};
        b.BoardName = "Test Board";
        b.TextFilesDir = dir_ + "/";
        return b;
    }
    void WriteBoardFiles(const door::CallerInfoRec& c, const door::BoardConfigRec& b) const {
        testsupport::WriteNodeFiles(dir_, c, b);
    }
    void WriteBoardFiles(const door::CallerInfoRec& c) const { WriteBoardFiles(c, Board()); }
    door::CallerInfoRec ReadDrop() const { return testsupport::ReadCallerInfo(dir_); }
    std::string ReadWall() const { return testsupport::ReadWall(dir_); }

    // The caller types Keys once Text is on the local screen, as a person does.
    void CallerTypesWhenShown(std::string text, std::string keys) {
        awaited_ = std::move(text);
        typed_ = std::move(keys);
        platform::events::SetYieldHook(
            [](void* self) {
                auto* t = static_cast<CallerOnCom1Test*>(self);
                if (!t->typed_.empty() &&
                    platform::screen::ScreenText().find(t->awaited_) != std::string::npos) {
                    t->wire_->FarSend(t->typed_);
                    t->typed_.clear();
                }
            },
            this);
    }

    std::unique_ptr<platform::wires::MemoryWire> wire_;

  private:
    std::string awaited_, typed_;
};

}  // namespace e2etest
