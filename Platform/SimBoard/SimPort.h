#pragma once

// The process-wide side of the simulator: the system-call port's table, the
// stack of installed boards (the last one serves new opens) and the table of
// simulated descriptors (each holding a real descriptor number of its own, so
// that it never collides with one of libc's).

#include <memory>

namespace simboard {

class BoardCore;

namespace simport {

// Puts `core` on top of the installed boards; false when it already is one.
bool install(std::shared_ptr<BoardCore> core);
// Takes `core` off. When no board is left, the port gets back the table it
// had before the first install, and the simulated descriptors still open are
// forgotten (their numbers stay reserved until the program closes them).
void uninstall(const BoardCore* core);
bool installed(const BoardCore* core);

}  // namespace simport
}  // namespace simboard
