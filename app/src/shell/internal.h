#pragma once
// Shared by the shell's GTK sources only.
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/origin.h"
#include "shell/shell.h"

namespace tavo::shell::detail {

using shell::kAppOrigin;
using shell::kAppPrefix;

// The source of the page's IPC global (ipc_global.js): the function installTavoIpc(post).
extern const char* const kIpcGlobalScript;

// The app protocol: the embedded assets, decompressed, with their MIME types.
void register_app_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table);

// The IPC global (document-start script, main frame of the app origin) and its message handler.
class Bridge {
 public:
  virtual ~Bridge() = default;
  // `done`, when given, is called on the main thread once the page has run the script.
  virtual void run_script(std::string script, std::function<void()> done) = 0;
};
std::unique_ptr<Bridge> install_bridge(WebKitWebView* view, WebKitUserContentManager* ucm,
                                       IpcRouter& router);

// Navigation only within the app origin; no new windows.
void install_navigation_policy(WebKitWebView* view);

class StatusItem {
 public:
  virtual ~StatusItem() = default;
};
Result<std::unique_ptr<StatusItem>> make_status_item(App& app, StatusItemSpec spec);

// Single instance without a session bus: an abstract Unix socket per user. Returns false when
// another instance holds it (it has then been asked to reopen).
bool claim_instance_socket(const std::string& identifier, std::function<void()> on_reopen);

}  // namespace tavo::shell::detail
