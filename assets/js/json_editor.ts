// The JSON editor widget, in a module of its own: only the commit page uses it, so the page script loads it
// there alone and every other page starts without parsing it.
export { createJSONEditor } from "vanilla-jsoneditor";
