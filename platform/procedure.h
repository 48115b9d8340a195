// A procedure without arguments: what a unit's start-up and a program's main body are.
#pragma once

namespace platform {

using Procedure = void (*)();

}  // namespace platform
