/*
 * Talks to sway over its IPC socket to find where a floating window of ours sits and to move it
 * back there. Each request opens its own connection and sends the magic prefix, a payload length,
 * a message type and the payload. It then reads an answer header of the same form and a JSON body.
 * Both public functions first fetch the whole tree and search it by pid, app id and title. The
 * move then runs a command aimed at the found container's id and reports that command's success
 * flag.
 */
#include "shell/gtk/windows/sway_place.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kv::shell::gtk {
namespace {
// Every message and every answer starts with these six bytes; an answer whose head differs is
// dropped.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetTree = 4;
// An answer header that claims more than 64 MiB (67,108,864 bytes) is refused before any body is
// allocated for it.
constexpr std::uint32_t kLongestAnswer = 64 * 1024 * 1024;

// Loops because send may take fewer bytes than asked; MSG_NOSIGNAL makes a peer that has closed
// give an error instead of raising SIGPIPE.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A return of 0 (the peer closed) or an error such as the receive timeout counts as failure, so a
// short answer never passes as whole.
bool read_all(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One request on a connection of its own; the answer's JSON, or none. Each step waits half a
// second at most, so a sway that hangs holds the caller no longer.
std::optional<nlohmann::json> ask(std::uint32_t type, const std::string& payload) {
  const char* path = std::getenv("SWAYSOCK");
  // sun_path must hold the path and its closing NUL, so a path of sun_path's full length or longer
  // is rejected before the strcpy below.
  if (!path || !*path || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval limit{0, 500'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  std::optional<nlohmann::json> out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string message(kMagic, sizeof kMagic);
    // The length and then the type, in the host's byte order, follow the prefix.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    char head[sizeof kMagic + sizeof header];
    std::uint32_t answer[2];
    if (send_all(fd, message.data(), message.size()) && read_all(fd, head, sizeof head) &&
        std::memcmp(head, kMagic, sizeof kMagic) == 0) {
      std::memcpy(answer, head + sizeof kMagic, sizeof answer);
      std::string body(answer[0], '\0');
      // The answer must carry the type that was asked. parse is called with exceptions off, so a
      // malformed body comes back as a discarded value, which the next line turns into none.
      if (answer[1] == type && answer[0] <= kLongestAnswer && read_all(fd, body.data(), body.size()))
        out = nlohmann::json::parse(body, nullptr, false);
      if (out && out->is_discarded()) out.reset();
    }
  }
  ::close(fd);
  return out;
}

// The node of our window in sway's tree, or null.
const nlohmann::json* find(const nlohmann::json& node, pid_t pid, const std::string& app_id, const std::string& title) {
  // value() gives its default for a missing key, so a node that lacks any of the three never
  // matches. The search is depth-first with tiled children before floating ones, and the first
  // match wins.
  if (node.value("pid", 0) == pid && node.value("app_id", std::string()) == app_id &&
      node.value("name", std::string()) == title)
    return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    auto c = node.find(children);
    if (c == node.end() || !c->is_array()) continue;
    for (const auto& child : *c)
      if (const auto* found = find(child, pid, app_id, title)) return found;
  }
  return nullptr;
}
}  // namespace

std::optional<SwayPlace> sway_floating_place(pid_t pid, const std::string& app_id, const std::string& title) {
  auto tree = ask(kGetTree, "");
  const nlohmann::json* node = tree ? find(*tree, pid, app_id, title) : nullptr;
  // A window that is found but tiled, not of type floating_con, also yields none.
  if (!node || node->value("type", std::string()) != "floating_con") return std::nullopt;
  auto rect = node->find("rect");
  if (rect == node->end() || !rect->is_object()) return std::nullopt;
  return SwayPlace{rect->value("x", 0), rect->value("y", 0)};
}

bool sway_move_to(pid_t pid, const std::string& app_id, const std::string& title, SwayPlace place) {
  auto tree = ask(kGetTree, "");
  const nlohmann::json* node = tree ? find(*tree, pid, app_id, title) : nullptr;
  // The command needs the container's integer id; a node without one is treated as not found.
  if (!node || !node->contains("id") || !(*node)["id"].is_number_integer()) return false;
  // By the container's id: no text of ours goes into the command's criteria.
  const std::string command = "[con_id=" + std::to_string((*node)["id"].get<long long>()) +
                              "] move absolute position " + std::to_string(place.x) + " px " + std::to_string(place.y) +
                              " px";
  auto done = ask(kRunCommand, command);
  // The answer is an array with one result per command; only the first is checked, and a missing
  // success key counts as failure.
  return done && done->is_array() && !done->empty() && (*done)[0].value("success", false);
}

}  // namespace kv::shell::gtk
