#pragma once
// The shell's page-side global script, added to every page of the app origin before the page's own
// scripts run. It offers the shell's commands as `window.__zeltodeskShell` (call, listen, emit, emitTo,
// getCurrentDeepLink), hands the shell's events to their listeners and to the page's `__zeltodeskEvent`,
// and tells the shell when a page is ready (painted).
namespace zelto::desk::shell {

inline constexpr const char* kPageApiScript = R"JS((() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zeltodesk;
  if (!channel || window.__zeltodeskShell) return;
  const handlers = new Map();
  // Each shell call names the page that sends it: the window may already be on its way to another.
  const shell = (command, args) =>
    channel.postMessage({ cmd: "__shell", args: Object.assign({}, args, { command, sender: location.href }) });
  const api = {
    invoke: (cmd, args) => channel.postMessage({ cmd, args: args === undefined ? {} : args }),
    async listen(event, handler) {
      const id = await shell("event.listen", { event });
      handlers.set(id, handler);
      return async () => {
        handlers.delete(id);
        await shell("event.unlisten", { event, id });
      };
    },
    emit: (event, payload) => shell("event.emit", { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      shell("event.emit_to", { target, event, payload: payload === undefined ? null : payload }),
    getCurrentDeepLink: () => shell("deep_link.get_current", {}),
  };
  Object.defineProperty(window, "__zeltodeskShell", { value: Object.freeze(api) });
  // The shell calls this with the event as data; it never runs text that came with an event.
  Object.defineProperty(window, "__zeltodeskShellDeliver", {
    value: (name, payload, ids) => {
      for (const id of ids) {
        const handler = handlers.get(id);
        if (handler) {
          try { handler({ event: name, id, payload }); } catch (e) { console.error(e); }
        }
      }
      if (typeof window.__zeltodeskEvent === "function") window.__zeltodeskEvent(name, payload);
    },
  });
  // Told once the new body has been painted: a task queued from the next animation frame runs after that
  // frame's style, layout and paint.
  window.addEventListener("page-is-ready", () => {
    requestAnimationFrame(() => setTimeout(() => { api.emit("page-is-ready", null).catch(() => {}); }, 0));
  });
})();)JS";

// The function the shell calls for every event; its arguments are the event's name, payload and the
// page's subscription ids, passed as data.
inline constexpr const char* kDeliverEventScript = R"JS(
  if (typeof window.__zeltodeskShellDeliver === "function") {
    window.__zeltodeskShellDeliver(name, JSON.parse(payload), JSON.parse(ids));
  } else if (typeof window.__zeltodeskEvent === "function") {
    window.__zeltodeskEvent(name, JSON.parse(payload));
  }
)JS";

// Moves to a URL of the document shown and reloads it (a fragment change alone would only scroll).
inline constexpr const char* kReloadAtScript = R"JS(
  window.location.replace(url);
  window.location.reload();
)JS";

}  // namespace zelto::desk::shell
