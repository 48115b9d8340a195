// A text-file device that opens with a DOS sharing mode, for files other nodes may hold
// open, and the global open mode used by record files.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"
#include "platform/runtime/runtime.h"

namespace console {

using platform::ShortStr;

// The global open mode := read and write access plus the sharing the flags allow others:
// 42h both, 22h reading only, 32h writing only, 12h neither.
void SetShareMode(bool OthersMayRead, bool OthersMayWrite);
void AssignShared(platform::runtime::TextFile& F, const ShortStr<79>& Name, bool OthersMayRead,
                  bool OthersMayWrite);

// The device's operations (each returns 0 or a DOS error code).
int DeviceOpen(platform::runtime::TextFile& F);
int DeviceRead(platform::runtime::TextFile& F);
int DeviceWrite(platform::runtime::TextFile& F);
int DeviceClose(platform::runtime::TextFile& F);

}  // namespace console
