// Start-up: the node runtime's start state, the shell's builder, the manifest, the event loop.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "commands/dispatch.h"
#include "jobs/job_log.h"
#include "node/supervisor/supervisor.h"
#include "shell/core/assets.h"
#include "shell/core/manifest.h"
#include "shell/shell.h"
#include "desktop/desktop.h"
#include "desktop/quit_signals.h"

namespace {

constexpr std::size_t kManifestStack = 8 * 1024 * 1024;

struct ManifestJob {
  tavo::shell::AssetSet assets;
  tavo::shell::AppManifest result{};
  bool failed = false;
};

void* build_manifest(void* p) {
  auto* job = static_cast<ManifestJob*>(p);
  try {
    job->result = tavo::shell::app_manifest(job->assets);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to build the application manifest: %s\n", e.what());
    job->failed = true;
  }
  return nullptr;
}

// Runs app_manifest on a thread of its own with an 8 MiB stack and waits for it.
tavo::shell::AppManifest manifest_on_thread() {
  ManifestJob job{{tavo::shell::embedded_assets(), {tavo::shell::kScriptHashes, 3}}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_manifest, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn the manifest thread: %s (os error %d)\n", std::strerror(rc), rc);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed) std::exit(101);
  return job.result;
}

#ifdef TAVO_TEST_HOOKS
// Test hook, compiled only into test builds: with TAVO_TEST_HOLD_START naming a FIFO, start-up
// says "start held" on standard error right after the early quit handlers and waits there until
// the test opens the FIFO for writing and closes it, so that a signal can be sent at that moment.
void hold_start_for_test() {
  const char* fifo = std::getenv("TAVO_TEST_HOLD_START");
  if (!fifo || !*fifo) return;
  std::fprintf(stderr, "start held\n");
  int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace tavo;
  // Before any other work: from here on a quit signal never meets the default action.
  desktop::exit_on_signals();
#ifdef TAVO_TEST_HOOKS
  hold_start_for_test();
#endif
  // The job log, cut to its recent records when it has grown long, then read as the history that
  // the first node state shows.
  (void)jobs::jobs_path();
  jobs::trim_job_log();
  auto history = jobs::load_job_history();
  // The one supervisor, its first state holding that history. It is handed to the command
  // surface and the tray actions; nothing else reaches it.
  node::NodeState initial;
  initial.jobs = std::move(history);
  auto node_supervisor = std::make_shared<supervisor::NodeSupervisor>(std::move(initial));

  shell::Builder builder;
  builder.invoke_handler(
      [node_supervisor](std::string_view command, const nlohmann::json& args, AppHandle& app, commands::Reply reply) {
        commands::invoke_dispatch(command, args, {app, node_supervisor}, std::move(reply));
      });
  builder.setup([node_supervisor](shell::App& app) { return desktop::setup_app(app, node_supervisor); });
  builder.on_window_event(desktop::handle_window_event);

  shell::AppManifest manifest = manifest_on_thread();
  auto app = builder.build(manifest, argc, argv);
  if (!app) {
    std::fprintf(stderr, "error while building TAVO Node: %s\n", app.error().c_str());
    std::exit(101);
  }
  desktop::quit_on_signals(**app, node_supervisor);
  shell::run(std::move(*app), desktop::handle_run_event);
}
