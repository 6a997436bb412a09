#pragma once
// What the X server itself says about the program's windows: their names, sizes, and which one has the
// input focus. An independent reader of what GTK did. And the mouse of a person at the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelto::testing {

class XDisplay {
 public:
  // Windows come and go while they are read: errors about vanished windows are expected and ignored.
  XDisplay() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDisplay() {
    if (decoy_ != 0) XDestroyWindow(display_, decoy_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Every mapped top-level window (a child of the root) with this name.
  std::vector<Window> windows_named(const std::string& name) {
    std::vector<Window> out;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      char* window_name = nullptr;
      if (XFetchName(display_, children[i], &window_name) && window_name != nullptr) {
        if (name == window_name) out.push_back(children[i]);
        XFree(window_name);
      }
    }
    if (children != nullptr) XFree(children);
    return out;
  }

  struct Size {
    int width = 0, height = 0;
  };
  Size size(Window w) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, w, &attributes)) return {};
    return {attributes.width, attributes.height};
  }

  // The width and height of the first image in the window's _NET_WM_ICON property; none without one.
  std::optional<Size> icon_size(Window w) {
    Atom property = XInternAtom(display_, "_NET_WM_ICON", True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, property, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success || data == nullptr) {
      return std::nullopt;
    }
    std::optional<Size> size;
    if (format == 32 && count == 2) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      size = Size{static_cast<int>(values[0]), static_cast<int>(values[1])};
    }
    XFree(data);
    return size;
  }

  // The top-level window that holds the input focus (the focus window or the top-level it lies in).
  Window focused_top_level() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    Window root = DefaultRootWindow(display_);
    while (focus != 0 && focus != PointerRoot && focus != root) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, focus, &r, &parent, &children, &count)) return 0;
      if (children != nullptr) XFree(children);
      if (parent == root) return focus;
      focus = parent;
    }
    return 0;
  }

  // Takes the input focus away to a window of the test's own.
  void focus_elsewhere() {
    if (decoy_ == 0) {
      decoy_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
      XStoreName(display_, decoy_, "decoy");
      XMapRaised(display_, decoy_);
      XSync(display_, False);
      for (int i = 0; i < 100; ++i) {
        XWindowAttributes a;
        XGetWindowAttributes(display_, decoy_, &a);
        if (a.map_state == IsViewable) break;
        XSync(display_, False);
      }
    }
    XSetInputFocus(display_, decoy_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  Window decoy() const { return decoy_; }

  // A left click at (x, y) of the screen, through the server's test extension: the server moves its
  // pointer and sends the press and release to the window under it, as it does for a real mouse.
  bool click(int x, int y) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
    XSync(display_, False);
    return true;
  }

 private:
  Display* display_;
  Window decoy_ = 0;
};

}  // namespace zelto::testing
