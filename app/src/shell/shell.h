#pragma once
// The desktop shell: GtkApplication, the window "main" with its web view, the app protocol, the IPC
// bridge and the tray icon (a StatusNotifierItem). What the desktop hooks and start-up code see of
// it; no GTK type leaks out.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/app_handle.h"
#include "shell/core/ipc.h"
#include "shell/core/manifest.h"

namespace tavo::shell {

struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };
// A click on the tray icon, reported once the button has gone up; hosts report no other pointer
// event over the icon.
struct TrayIconEvent {
  MouseButton button;
};

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string label;
  bool enabled = true;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

class App;

struct StatusItemSpec {
  std::string id;
  RgbaImage image;
  bool template_image = false;
  std::string tooltip;
  std::string title;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const MenuEvent&)> on_menu;
  std::function<void(App&, const TrayIconEvent&)> on_icon;
};

// A web-view window; requests fail when the window is gone.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
};

// The one window event the hooks act on: a request to close the window.
struct WindowEvent {
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

class App : public AppHandle {
 public:
  // The web-view window of that label, or none.
  virtual Window* get_window(std::string_view label) = 0;
  // The shell keeps the icon for the life of the application.
  virtual Result<void> add_status_item(StatusItemSpec spec) = 0;
  // The process arguments, the program path first.
  virtual const std::vector<std::string>& args() const = 0;
  virtual const AppManifest& manifest() const = 0;
};

// 8-bit RGBA pixels of a PNG file, or the decoder's message.
Result<RgbaImage> decode_png_rgba(const unsigned char* data, std::size_t size);

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using RunEventHook = std::function<void(App&, RunEvent)>;

class Builder {
 public:
  Builder& invoke_handler(Dispatch dispatch);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);

  Result<std::unique_ptr<App>> build(AppManifest manifest, int argc, char** argv);

 private:
  Dispatch dispatch_;
  SetupHook setup_;
  WindowEventHook window_event_;
};

// Runs the event loop on the calling (main) thread; ends the process with the exit code asked for.
[[noreturn]] void run(std::unique_ptr<App> app, RunEventHook hook);

}  // namespace tavo::shell
