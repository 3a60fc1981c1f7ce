#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kv::shell {

struct WindowOptions {
  std::string label;
  std::string url;  // page path under the embedded assets, e.g. "index.html"
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;  // none: centred when `center`
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool click_through = false;
  // Events the page listens to from its start. Until it has a listener for each, those reaching
  // the window wait, in order, and are delivered once the last one is registered: what the window
  // is sent while its page loads is not lost.
  std::vector<std::string> awaited_events;
  // While the window is hidden, the events for its page are gathered and go out together in one
  // call at most this often (0: each as it comes), so a page nobody sees is not woken for each.
  // When the window is shown, what was gathered goes out at once, before anything newer.
  int hidden_events_every_ms = 0;
};

// A window of ours. Every call belongs on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // Whether the desktop offers the window a minimised or maximised state at all (a tiling
  // compositor may offer neither); the calls above do nothing where it does not.
  virtual bool can_minimize() const { return true; }
  virtual bool can_maximize() const { return true; }
  virtual void set_focus() = 0;
  virtual void set_always_on_top(bool on) = 0;
  // true: pointer input passes through to the windows below; false: the window receives it.
  virtual void set_ignore_cursor_events(bool ignore) = 0;
  virtual void set_size(int w, int h) = 0;
  virtual void set_min_size(int w, int h) = 0;
  virtual void center() = 0;
  // Closes the window for good (no close request is raised).
  virtual void destroy() = 0;
};

}  // namespace kv::shell
