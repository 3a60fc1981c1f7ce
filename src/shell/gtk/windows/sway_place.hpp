#pragma once
// Where a floating window of ours sits on sway, and putting it back there. sway centres a window
// each time it maps and gives a Wayland client no way to place itself, so a window shown again
// asks sway, through its IPC socket (SWAYSOCK), to move it to where it was when it was hidden.
#include <sys/types.h>

#include <optional>
#include <string>

namespace kv::shell::gtk {

struct SwayPlace {
  int x = 0, y = 0;
};

// The window of process `pid` with this app id and title, as sway's tree has it: the place of a
// floating one on the screen; none when sway does not answer, it is not there or it does not float.
std::optional<SwayPlace> sway_floating_place(pid_t pid, const std::string& app_id, const std::string& title);

// Moves that window (floating) to `place`; false when sway does not answer or has no such window
// yet (it may not have mapped it).
bool sway_move_to(pid_t pid, const std::string& app_id, const std::string& title, SwayPlace place);

}  // namespace kv::shell::gtk
