/*
 * Keeps one running instance per user and identifier through an abstract Unix socket. The first
 * process binds and listens, and each connection it later accepts calls on_reopen. A later process
 * that finds the name taken connects once, which is the whole reopen request, and is told to stop.
 * Failures other than a taken name let the process run without a guard.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib-unix.h>

#include "shell/internal.h"

namespace tavo::shell::detail {
namespace {

socklen_t abstract_address(const std::string& identifier, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The user id keeps users apart: identifier "app" for uid 1000 gives "app-1000"; a name longer
  // than sun_path minus one byte is cut short.
  std::string name = identifier + "-" + std::to_string(getuid());
  std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // leading NUL: the abstract namespace
  // The length covers the leading NUL and the name but no trailing NUL, since abstract names are
  // exact byte strings.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

struct Listener {
  std::function<void()> on_reopen;
};

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  // The connection carries no data; accepting and closing it is the whole message.
  int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) {
    close(client);
    static_cast<Listener*>(data)->on_reopen();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool claim_instance_socket(const std::string& identifier, std::function<void()> on_reopen) {
  sockaddr_un addr;
  socklen_t len = abstract_address(identifier, addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no single-instance guard is better than no application
  // A backlog of 8 lets several reopen requests queue while the main loop is busy.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 8) == 0) {
    g_unix_fd_add(fd, G_IO_IN, on_connection, new Listener{std::move(on_reopen)});
    return true;
  }
  // errno is read before close, which may change it.
  bool taken = errno == EADDRINUSE;
  close(fd);
  if (!taken) return true;
  int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool reached = peer >= 0 && connect(peer, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  if (peer >= 0) close(peer);
  // If the holder cannot be reached, this process runs as if it were the first, but without
  // listening.
  return !reached;
}

}  // namespace tavo::shell::detail
