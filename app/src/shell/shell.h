#pragma once
// The desktop shell: GtkApplication, the window "main" with its web view, the app protocol, the IPC
// bridge and the tray icon. What the tray and start-up code see of it; no GTK type leaks out.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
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
enum class ButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind;
  MouseButton button;
  ButtonState state;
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

struct TraySpec {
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

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Moved, Resized, Destroyed };
  Kind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

class App : public AppHandle {
 public:
  // The web-view window of that label, or none.
  virtual Window* get_window(std::string_view label) = 0;
  // The shell keeps the icon for the life of the application.
  virtual Result<void> add_tray(TraySpec spec) = 0;
  // The process arguments, the program path first.
  virtual const std::vector<std::string>& args() const = 0;
  virtual const AppManifest& manifest() const = 0;

  template <class T>
  std::shared_ptr<T> state() const {
    auto it = states_.find(typeid(T));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 protected:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// 8-bit RGBA pixels of a PNG file, or the decoder's message.
Result<RgbaImage> decode_png_rgba(const unsigned char* data, std::size_t size);

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using RunEventHook = std::function<void(App&, RunEvent)>;

class Builder {
 public:
  Builder& plugin(std::string name);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!states_.emplace(typeid(T), std::move(value)).second)
      fault_ = "state of type " + std::string(typeid(T).name()) + " is already managed";
    return *this;
  }
  Builder& invoke_handler(Dispatch dispatch);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);

  Result<std::unique_ptr<App>> build(AppManifest manifest, int argc, char** argv);

 private:
  std::vector<std::string> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  Dispatch dispatch_;
  SetupHook setup_;
  WindowEventHook window_event_;
  std::string fault_;
};

// Runs the event loop on the calling (main) thread; ends the process with the exit code asked for.
[[noreturn]] void run(std::unique_ptr<App> app, RunEventHook hook);

}  // namespace tavo::shell
