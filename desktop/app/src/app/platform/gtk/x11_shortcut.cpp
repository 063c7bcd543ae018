#include "app/platform/gtk/x11_shortcut.h"

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <exception>

#include "app/platform/accelerator.h"
#include "log.h"

// X11 last: its macros (None, Bool, Status) clash with other headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qzt::platform {

namespace {

// Lock and NumLock (Mod2) must not stop the shortcut, so each grab is made
// with every combination of them.
constexpr unsigned kIgnoredMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevantMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* /*event*/, gpointer data) {
  return static_cast<X11Shortcuts*>(data)->handle(xevent) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

ShellError X11Shortcuts::add(std::string_view accelerator) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return "there is no display";
  if (!GDK_IS_X11_DISPLAY(display)) {
    return fmt::format("global shortcuts need an X11 display, and this one is {}",
                       G_OBJECT_TYPE_NAME(display));
  }
  std::optional<Accelerator> acc = parse_accelerator(accelerator);
  if (!acc) return fmt::format("the shortcut \"{}\" is not understood", accelerator);
  unsigned modifiers = (acc->control ? ControlMask : 0) | (acc->shift ? ShiftMask : 0) |
                       (acc->alt ? Mod1Mask : 0) | (acc->super ? Mod4Mask : 0);
  KeySym keysym = XStringToKeysym(acc->key.c_str());
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
  if (keycode == 0) return fmt::format("the key of \"{}\" is not on this keyboard", accelerator);
  for (const Grab& g : grabs_) {
    if (g.keycode == keycode && g.modifiers == modifiers) {
      return fmt::format("\"{}\" is already registered", accelerator);
    }
  }
  Window root = DefaultRootWindow(dpy);

  // Without this a held key repeats press and release pairs.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);

  gdk_x11_display_error_trap_push(display);
  for (unsigned extra : kIgnoredMasks) {
    XGrabKey(dpy, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    // Release the combinations that did succeed.
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : kIgnoredMasks) XUngrabKey(dpy, keycode, modifiers | extra, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (error == BadAccess) {
      return fmt::format("\"{}\" is already taken by another program", accelerator);
    }
    return fmt::format("the X server refused the key grab of \"{}\" (error {})", accelerator,
                       error);
  }

  if (!filter_installed_) {
    gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
    filter_installed_ = true;
  }
  grabs_.push_back(Grab{std::string(accelerator), keycode, modifiers, false});
  return std::nullopt;
}

bool X11Shortcuts::handle(const void* xevent) {
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return false;
  const XKeyEvent& key = ev->xkey;
  for (Grab& g : grabs_) {
    if (key.keycode != g.keycode) continue;
    std::optional<ShortcutState> state;
    if (ev->type == KeyPress) {
      // A press needs the exact modifiers; a second press while down is a
      // key repeat and is not reported again.
      if ((key.state & kRelevantMasks) != g.modifiers) continue;
      if (!g.down) state = ShortcutState::Pressed;
      g.down = true;
    } else {
      // Modifiers are often let go before the key, so a release matches on
      // the key of a reported press alone.
      if (!g.down) continue;
      g.down = false;
      state = ShortcutState::Released;
    }
    last_time_ = static_cast<std::uint32_t>(key.time);
    if (state && handler_) {
      try {
        handler_(g.accelerator, *state);
      } catch (const std::exception& e) {
        logger()->error("the global shortcut handler failed: {}", e.what());
      } catch (...) {
        logger()->error("the global shortcut handler failed");
      }
    }
    return true;
  }
  return false;
}

}  // namespace qzt::platform
