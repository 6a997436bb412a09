#pragma once
// The program's page as a screen reader finds it: the objects that the web view publishes on the
// accessibility bus (AT-SPI), each with its role, name, own text and place on the screen. Read
// from outside the program, as x_display.hpp reads the X server: what the page shows a person, not
// what its script or the test wrote into it.
#include <atspi/atspi.h>
#include <sys/types.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zelto::testing {

struct PageNode {
  std::string role;  // AT-SPI's role name: "push button", "heading", "paragraph", ...
  std::string name;
  std::string text;  // its own text, without its children's
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
  bool showing = false;

  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

class PageReader {
 public:
  PageReader() { atspi_init(); }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Every object below the document of the window of program `pid`, in document order. Empty while
  // the program has no document on the bus (not started yet, or a page between its loads).
  std::vector<PageNode> read(pid_t pid) const {
    std::vector<PageNode> nodes;
    if (AtspiAccessible* document = document_of(pid)) {
      collect(document, nodes, 0);
      g_object_unref(document);
    }
    return nodes;
  }

  // The text of the innermost object at (x, y) of the screen in that document, as a screen reader
  // finds it under the pointer. The page process looks it up in its layout: the file entries' texts
  // were seen missing from the tree that `read` walks after the page changed, never from there.
  // Empty where there is no text.
  std::string text_at(pid_t pid, int x, int y) const {
    AtspiAccessible* node = document_of(pid);
    // Each object answers with its child there; the innermost has none.
    for (int depth = 0; node != nullptr && depth < kDepth; ++depth) {
      AtspiComponent* component = atspi_accessible_get_component_iface(node);
      AtspiAccessible* inner =
          component != nullptr ? atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr)
                               : nullptr;
      if (component != nullptr) g_object_unref(component);
      if (inner == nullptr || inner == node) {
        if (inner != nullptr) g_object_unref(inner);
        break;
      }
      g_object_unref(node);
      node = inner;
    }
    if (node == nullptr) return "";
    const std::string text = node_of(node).text;
    g_object_unref(node);
    return text.find_first_not_of(' ') == std::string::npos ? "" : text;
  }

  // The first showing node with this role whose name or text holds `words`.
  static std::optional<PageNode> find(const std::vector<PageNode>& nodes, const std::string& role,
                                      const std::string& words) {
    for (const auto& n : nodes) {
      if (n.showing && n.role == role &&
          (n.name.find(words) != std::string::npos || n.text.find(words) != std::string::npos)) {
        return n;
      }
    }
    return std::nullopt;
  }
  // The showing nodes whose own text holds `words`, whatever their role.
  static std::vector<PageNode> with_text(const std::vector<PageNode>& nodes, const std::string& words) {
    std::vector<PageNode> out;
    std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(out),
                 [&](const PageNode& n) { return n.showing && n.text.find(words) != std::string::npos; });
    return out;
  }
  // The page's texts, one a line, for failure messages.
  static std::string describe(const std::vector<PageNode>& nodes) {
    std::string out;
    for (const auto& n : nodes) {
      if (n.text.empty() && n.name.empty()) continue;
      out += n.role + " '" + n.name + "' '" + n.text + "'" + (n.showing ? "" : " (hidden)") + "\n";
    }
    return out;
  }

 private:
  static constexpr int kDepth = 64;

  static std::string take(gchar* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }

  // The document of program `pid`'s window, or null.
  static AtspiAccessible* document_of(pid_t pid) {
    // The news of the page's changes that the bus has sent meanwhile, before anything is asked.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    AtspiAccessible* document = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && document == nullptr; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (app == nullptr) continue;
      if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid)) {
        // The page changes under us: what the bus answered before is of no use.
        atspi_accessible_clear_cache(app);
        document = find_document(app, 0);
        // It belongs to the web view's page process, an application of its own on the bus.
        if (document != nullptr) atspi_accessible_clear_cache(document);
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return document;
  }

  // The web view's document (role "document web"), searched depth first.
  static AtspiAccessible* find_document(AtspiAccessible* node, int depth) {
    if (depth > kDepth) return nullptr;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_DOCUMENT_WEB) return static_cast<AtspiAccessible*>(g_object_ref(node));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (child == nullptr) continue;
      AtspiAccessible* found = find_document(child, depth + 1);
      g_object_unref(child);
      if (found != nullptr) return found;
    }
    return nullptr;
  }

  static PageNode node_of(AtspiAccessible* node) {
    PageNode n;
    n.role = take(atspi_accessible_get_role_name(node, nullptr));
    n.name = take(atspi_accessible_get_name(node, nullptr));
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      std::string own = take(atspi_text_get_text(text, 0, atspi_text_get_character_count(text, nullptr), nullptr));
      // Each child stands in its parent's text as one object replacement character.
      for (std::size_t at; (at = own.find("\xEF\xBF\xBC")) != std::string::npos;) own.replace(at, 3, " ");
      n.text = own;
      g_object_unref(text);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        n.x = r->x, n.y = r->y, n.width = r->width, n.height = r->height;
        g_free(r);
      }
      g_object_unref(component);
    }
    if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
      n.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      g_object_unref(states);
    }
    return n;
  }

  static void collect(AtspiAccessible* node, std::vector<PageNode>& out, int depth) {
    if (depth > kDepth) return;
    out.push_back(node_of(node));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (child == nullptr) continue;
      collect(child, out, depth + 1);
      g_object_unref(child);
    }
  }
};

}  // namespace zelto::testing
