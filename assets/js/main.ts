// Zeltodesk's page script. Every page file is the same shell: this script asks the application for the page's
// HTML (`load_page`), puts it into the body, shows it once its style sheets are in ("page-is-ready"), and turns
// the page's hooks (elements whose class begins with `js-`) into commands. Hook arguments live in `data-`
// attributes and are always read as data (getAttribute), never parsed as markup; only the application's own
// answers are inserted as HTML.
import type { Content } from "vanilla-jsoneditor";

// ---------------------------------------------------------------------------------------------------------------
// Call API: one command name and one JSON object of arguments, resolving with the answer or rejecting with the
// command's error text. In the window the shell's script message handler carries the call (its postMessage
// returns a promise with the reply); elsewhere a test transport that the browser tests install.

type CommandArgs = Record<string, unknown>;

interface CommandTransport {
  call(cmd: string, args: CommandArgs): Promise<unknown>;
}

interface ShellMessageHandler {
  postMessage(message: { cmd: string; args: CommandArgs }): Promise<unknown>;
}

// Events from the shell (the deep-link facility's "open URL" among them) arrive as data passed to this function.
type ShellEventListener = (payload: unknown) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { zeltodesk?: ShellMessageHandler } };
    __zeltodeskTestTransport?: CommandTransport;
    __zeltodeskEvent?: (name: string, payload: unknown) => void;
  }
}

const OPEN_URL_EVENT = "open-url";
const shellListeners = new Map<string, ShellEventListener[]>();

function commandTransport(): CommandTransport {
  const handler = window.webkit?.messageHandlers?.zeltodesk;
  if (handler) return { call: (cmd, args) => handler.postMessage({ cmd, args }) };
  if (window.__zeltodeskTestTransport) return window.__zeltodeskTestTransport;
  throw new Error("No command transport in this window");
}

async function callCommand(cmd: string, args: CommandArgs = {}): Promise<string> {
  const answer = await commandTransport().call(cmd, args);
  return typeof answer === "string" ? answer : answer == null ? "" : String(answer);
}

// The text of a rejection, whatever the transport rejected with.
function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function listenShellEvent(name: string, listener: ShellEventListener): void {
  const list = shellListeners.get(name) ?? [];
  list.push(listener);
  shellListeners.set(name, list);
  window.__zeltodeskEvent ??= (event: string, payload: unknown) => {
    for (const l of shellListeners.get(event) ?? []) l(payload);
  };
}

// ---------------------------------------------------------------------------------------------------------------
// Routes. Every route is relative to the current page, which always lies under `pages/`, so the script works on
// whatever scheme and origin the window uses.

const ROUTE_PACKAGES_LIST = "installed-packages-list.html";

// A fragment value as the application writes it: "%", "&", "#", "+", blanks and controls percent-encoded, so
// that the form decoding of the fragment gives the text back; everything else as it is.
function formValueLiteral(text: string): string {
  return text.replace(/[\u0000-\u0020\u007f%&#+]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
}

function installedPackageRoute(namespace: string): string {
  return `installed-package.html#namespace=${formValueLiteral(namespace)}`;
}

function remotePackageRoute(link: string): string {
  return `remote-package.html#uri=${encodeURIComponent(link)}`;
}

function navigate(route: string): void {
  window.location.href = route;
}

// Loads the document shown again, from its shell: what REFRESH does.
function reloadPage(): void {
  window.location.reload();
}

// Shows the page of `route` anew, whatever the window shows now. A move to another document loads it; a move
// to the document shown (the two URLs differ at most in their fragments) would only scroll and load nothing,
// so the window's URL is set in place and the document reloaded.
function showAnew(route: string): void {
  const target = new URL(route, window.location.href);
  const here = new URL(window.location.href);
  if (target.href === here.href) return reloadPage();
  const withoutFragment = (url: URL) => url.href.slice(0, url.href.length - url.hash.length);
  if (target.hash === "" || withoutFragment(target) !== withoutFragment(here)) return navigate(route);
  window.location.replace(target.href);
  reloadPage();
}

// ---------------------------------------------------------------------------------------------------------------
// The UI lock and the notification area.

function lockUI(): void {
  document.getElementById("layout")?.setAttribute("disabled", "disabled");
}

function unlockUI(): void {
  document.getElementById("layout")?.removeAttribute("disabled");
}

const SUCCESS_NOTICE_MS = 3000;

// Shows an answer of a command (a notification fragment) and tells whether it is a success. A success is
// emptied after its time, unless it is marked as one that stays (js-stays): it holds sentences the user must
// act on, so it stays until it is clicked away or the next answer replaces it.
function notify(html: string): boolean {
  const area = document.getElementById("notify");
  if (!area) return false;
  area.innerHTML = html;
  const success = area.querySelector(".js-success") !== null;
  const stays = () => area.querySelector(".js-stays") !== null;
  // The timer empties the area it started on, even when a later notice or a new body has replaced it, but
  // never a later success that stays.
  if (success && !stays()) {
    window.setTimeout(() => {
      if (!stays()) area.innerHTML = "";
    }, SUCCESS_NOTICE_MS);
  }
  return success;
}

// A success notice handed to the next document, which shows it for the rest of its time: a command that ends
// with the page loaded anew would otherwise take its notice away with the old document.
const CARRIED_NOTICE_KEY = "zeltodesk.carried-notice";

// A notice not taken up within this time (the next document never came) is not shown any more.
const CARRIED_NOTICE_TTL_MS = 60_000;

interface CarriedNotice {
  html: string;
  page: string | null; // the URL of the document that is to show it; null: whichever document comes next
  carried: number; // Date.now() when it was handed on
}

// `route` null hands the notice to the next document, wherever it is: for a move that the command itself made.
function carryNotice(html: string, route: string | null): void {
  const page = route === null ? null : new URL(route, window.location.href).href;
  const notice: CarriedNotice = { html, page, carried: Date.now() };
  try {
    window.sessionStorage.setItem(CARRIED_NOTICE_KEY, JSON.stringify(notice));
  } catch {
    // Without the window's session storage the page is still shown anew, only without the notice.
  }
}

// Shows the notice carried to this document, once; one meant for another page, or whose time is up, is dropped.
function showCarriedNotice(): void {
  let notice: Partial<CarriedNotice>;
  try {
    const text = window.sessionStorage.getItem(CARRIED_NOTICE_KEY);
    if (text === null) return;
    window.sessionStorage.removeItem(CARRIED_NOTICE_KEY);
    notice = JSON.parse(text) as Partial<CarriedNotice>;
  } catch {
    return;
  }
  if (typeof notice.html !== "string" || typeof notice.carried !== "number") return;
  if (notice.page !== null && notice.page !== window.location.href) return;
  // The new document may take a while to come and show: the notice then stays its usual time from when it
  // shows. Two documents share no monotonic clock, so only the staleness is read on the wall clock.
  const age = Date.now() - notice.carried;
  if (age >= 0 && age < CARRIED_NOTICE_TTL_MS) notify(notice.html);
}

// Shows a text that is not an answer (a rejected call, a missing element) as plain text in an error notice.
function notifyText(text: string): void {
  const area = document.getElementById("notify");
  if (!area) return;
  const notice = document.createElement("div");
  notice.className = "error";
  notice.textContent = text;
  area.replaceChildren(notice);
}

// ---------------------------------------------------------------------------------------------------------------
// Loading the current page.

// Counts the bodies put in, so that a body replaced while its sheets were still loading is not shown.
let bodiesShown = 0;

// `notice`, a command's answer, is shown on the new body once it shows, as a carried one would be.
async function loadCurrentPage(notice?: string): Promise<void> {
  let html: string;
  try {
    html = await callCommand("load_page", { location: window.location.href });
  } catch (reason) {
    // No page could be produced: the text takes the place of the spinner (or of the page being rendered again).
    const failure = document.createElement("div");
    failure.className = "z-load-failed";
    failure.setAttribute("role", "alert");
    failure.textContent = rejectionText(reason);
    ++bodiesShown;
    document.body.replaceChildren(failure);
    document.body.removeAttribute("aria-busy");
    return;
  }
  const body = withoutRepeatedSheets(html);
  const sheets = sheetsLoaded(body);
  // The metadata editor's module loads alongside the sheets rather than after them; its failure is told
  // when the editor is mounted.
  if (body.querySelector("textarea#metadata")) void editorModule().catch(() => {});
  const shown = ++bodiesShown;
  // The page's own sheets are imported by its style elements and arrive only after the body is in: until
  // then its columns would be laid out (and painted) at the frame's full width, and jump when they come.
  // A busy body keeps its content out of sight (spinner.css).
  document.body.setAttribute("aria-busy", "true");
  document.body.replaceChildren(body);
  await sheets;
  if (shown !== bodiesShown) return;
  document.body.removeAttribute("aria-busy");
  // Only once the body shows: a notice's time is the time it can be read.
  showCarriedNotice();
  if (notice !== undefined) notify(notice);
  window.dispatchEvent(new Event("page-is-ready"));
}

// Settles once every style element of the body has loaded its sheet with its imports, or failed to: a
// missing sheet leaves the page without those rules, as the cascade would, rather than hidden.
function sheetsLoaded(body: DocumentFragment): Promise<unknown> {
  return Promise.all(
    Array.from(body.querySelectorAll("style"), (style) => new Promise((settle) => {
      style.addEventListener("load", settle, { once: true });
      style.addEventListener("error", settle, { once: true });
    })),
  );
}

// The page's markup, parsed, with each repeated style element kept only at its last place. Every component
// (each button, each file entry) carries its own style element importing its sheet, so a list of a thousand
// files would bring thousands of copies of a few sheets, each one matched and rebuilt by the web view. A copy
// of the same rules (up to white space) later in the document overrides every earlier copy anyway, so keeping
// the last one leaves the cascade as it was.
function withoutRepeatedSheets(html: string): DocumentFragment {
  const template = document.createElement("template");
  template.innerHTML = html;
  const last = new Map<string, HTMLStyleElement>();
  for (const style of template.content.querySelectorAll("style")) {
    const text = (style.textContent ?? "").trim().replace(/\s+/g, " ");
    last.get(text)?.remove();
    last.set(text, style);
  }
  return template.content;
}

// ---------------------------------------------------------------------------------------------------------------
// The three command styles. A rejected call never leaves the UI locked: the lock is released in `finally`, and
// the rejection's text is shown in the notification area.

// One call under the UI lock. A rejection is shown as text and gives undefined; the lock is released either way.
async function callLocked(command: string, data: CommandArgs): Promise<string | undefined> {
  lockUI();
  try {
    return await callCommand(command, data);
  } catch (reason) {
    notifyText(rejectionText(reason));
    return undefined;
  } finally {
    unlockUI();
  }
}

// A success shows the page of `route`, or the current page rendered again, with the success notice on it: the
// old body, notice and all, goes at once.
async function execPageCommand(command: string, data: CommandArgs, route?: string): Promise<void> {
  const answer = await callLocked(command, data);
  if (answer === undefined || !notify(answer)) return;
  if (route === undefined) return loadCurrentPage(answer);
  carryNotice(answer, route);
  showAnew(route);
}

// The fields that the form would submit: named, enabled controls, checkboxes only when checked, hidden and
// read-only ones included; a later field of a name replaces an earlier one.
function formFields(form: HTMLFormElement): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const [name, value] of new FormData(form)) fields[name] = typeof value === "string" ? value : value.name;
  return fields;
}

async function execFormCommand(command: string, formSelector: string): Promise<void> {
  const form = document.querySelector(formSelector);
  if (!(form instanceof HTMLFormElement)) throw new Error("Form not found");
  const fields = formFields(form);
  const answer = await callLocked(command, fields);
  if (answer === undefined || !notify(answer)) return;
  const namespace = fields["namespace"];
  // A login that sent a `location` has already had the window moved there by the command: that move wins, and
  // the notice goes to the document it brings, whose URL is the shell's own writing of the route.
  const route = namespace ? installedPackageRoute(namespace) : fields["location"] === undefined ? ROUTE_PACKAGES_LIST : null;
  carryNotice(answer, route);
  if (route !== null) showAnew(route);
}

async function execInlineCommand(command: string, data: CommandArgs, element: HTMLElement): Promise<void> {
  element.setAttribute("disabled", "disabled");
  try {
    notify(await callCommand(command, data));
  } catch (reason) {
    notifyText(rejectionText(reason));
  } finally {
    element.removeAttribute("disabled");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Click hooks.

type HookAction = (data: Record<string, string>, element: HTMLElement) => unknown;

function listen(selector: string, attributes: readonly string[], action: HookAction): void {
  for (const element of document.querySelectorAll<HTMLElement>(selector)) {
    for (const name of attributes) {
      if (!element.hasAttribute(`data-${name}`)) throw new Error(`Element is missing data attribute: ${name}`);
    }
    element.addEventListener("click", () => {
      const data: Record<string, string> = {};
      for (const name of attributes) {
        const value = element.getAttribute(`data-${name}`);
        if (!value) throw new Error("Attribute value is missing");
        data[name] = value;
      }
      void action(data, element);
    });
  }
}

const inline =
  (command: string): HookAction =>
  (data, element) =>
    execInlineCommand(command, data, element);

const toPackage: (data: Record<string, string>) => string = (data) => installedPackageRoute(data["namespace"] ?? "");

// In the order in which the hooks are wired.
const CLICK_HOOKS: ReadonlyArray<[string, readonly string[], HookAction]> = [
  [".js-debug-dot-zelto", [], inline("debug_dot_zelto")],
  [".js-packages-uninstall", ["namespace"], (d) => execPageCommand("package_uninstall", d, ROUTE_PACKAGES_LIST)],
  [".js-packages-certify-latest", ["namespace"], (d) => execPageCommand("certify_latest", d, toPackage(d))],
  [".js-packages-reset-local", ["namespace"], (d) => execPageCommand("reset_local", d, toPackage(d))],
  [".js-packages-pull", ["namespace"], (d) => execPageCommand("package_pull", d)],
  [".js-packages-push", ["namespace"], (d) => execPageCommand("package_push", d)],
  [".js-open-in-file-browser", ["namespace"], inline("open_in_file_browser")],
  [".js-open-in-web-browser", ["url"], inline("open_in_web_browser")],
  [".js-reveal-in-file-browser", ["namespace", "path"], inline("reveal_in_file_browser")],
  [".js-open-directory-picker", ["target"], (d) => pickupDirectory(d["target"] ?? "")],
  [".js-open-in-default-application", ["namespace", "path"], inline("open_in_default_application")],
  [".js-packages-commit", ["form"], (d) => execFormCommand("package_commit", d["form"] ?? "")],
  [".js-login", ["form"], (d) => execFormCommand("login", d["form"] ?? "")],
  [".js-setup", ["form"], (d) => execFormCommand("setup", d["form"] ?? "")],
];

// ---------------------------------------------------------------------------------------------------------------
// The folder picker of the setup page.

async function pickupDirectory(inputSelector: string): Promise<void> {
  const input = document.querySelector(inputSelector);
  if (!(input instanceof HTMLInputElement)) {
    notifyText("Input element not found");
    return;
  }
  lockUI();
  try {
    const hint = input.parentElement?.querySelector(".js-hint") ?? null;
    try {
      input.value = await callCommand("open_directory_picker");
      hint?.firstChild?.remove();
    } catch (reason) {
      hint?.append(document.createTextNode(rejectionText(reason)));
    }
  } finally {
    unlockUI();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Choosing and installing files on the installed-package page.

function controlsNamed(form: HTMLFormElement, name: string): Element[] {
  const item = form.elements.namedItem(name);
  if (item === null) return [];
  return item instanceof RadioNodeList ? Array.from<Node>(item).filter((n): n is Element => n instanceof Element) : [item];
}

// The namespace of a package URI text: between "#package=" and the last "@", form-decoded as the package URI's
// fragment is read.
function namespaceOfUri(uri: string): string | undefined {
  const marker = "#package=";
  const start = uri.indexOf(marker);
  const at = uri.lastIndexOf("@");
  if (start < 0 || at <= start + marker.length) return undefined;
  return new URLSearchParams(`n=${uri.slice(start + marker.length, at)}`).get("n") ?? undefined;
}

async function installPaths(event: SubmitEvent): Promise<void> {
  event.preventDefault();
  const form = event.currentTarget;
  if (!(form instanceof HTMLFormElement)) throw new Error("Element not found");
  const pathControls = controlsNamed(form, "path");
  const uriControl = controlsNamed(form, "uri")[0];
  if (pathControls.length === 0 || !(uriControl instanceof HTMLInputElement)) throw new Error("Element not found");
  const paths = pathControls
    .filter((c): c is HTMLInputElement => c instanceof HTMLInputElement && !c.disabled && c.checked && c.value !== "")
    .map((c) => c.value);
  const uri = uriControl.value;
  const answer = await callLocked("package_install_paths", { paths, uri });
  // A failure leaves the page as it is, with its error notice.
  if (answer === undefined || !notify(answer)) return;
  // The package's page is rendered anew, as REFRESH renders it, so the files show downloaded; its success
  // notice goes with it. The page may already be at that route (fragment included), where a plain move would
  // load nothing.
  const namespace = namespaceOfUri(uri);
  const route = namespace !== undefined ? installedPackageRoute(namespace) : window.location.href;
  carryNotice(answer, route);
  showAnew(route);
}

function enabledEntryCheckboxes(root: ParentNode): HTMLInputElement[] {
  return Array.from(root.querySelectorAll<HTMLInputElement>("input.js-entries-checkbox")).filter((c) => !c.disabled);
}

function onCheckbox(): void {
  const install = document.querySelector<HTMLElement>(".js-entries-install");
  const boxes = enabledEntryCheckboxes(document);
  if (!install || boxes.length === 0) return;
  const checked = boxes.filter((c) => c.checked).length;
  document.querySelector(".zel-actionbar button")?.classList.toggle("primary", checked === 0);
  install.classList.toggle("primary", checked > 0);
  if (checked > 0) install.removeAttribute("disabled");
  else install.setAttribute("disabled", "disabled");
  const selectAll = document.querySelector<HTMLInputElement>(".js-entries-select-all");
  if (selectAll) {
    selectAll.disabled = false;
    selectAll.checked = checked === boxes.length;
  }
}

function selectAllPaths(selectAll: HTMLInputElement): void {
  const form = selectAll.closest("form");
  if (!form) return;
  for (const box of enabledEntryCheckboxes(form)) box.checked = selectAll.checked;
  onCheckbox();
}

// ---------------------------------------------------------------------------------------------------------------
// The JSON editor for the commit page's user metadata. The text area stays in the form (hidden) and receives the
// editor's content, so the form command sends it as `metadata`.

// Asked for once a document: the body starts it while its sheets load, and the editor is mounted from it.
let editorLoad: Promise<typeof import("./json_editor")> | undefined;
const editorModule = () => (editorLoad ??= import("./json_editor"));

const EDITOR_FAILED_TEXT = "The metadata editor could not be loaded; the metadata can still be typed as JSON text.";

async function mountMetadataEditor(): Promise<void> {
  const textarea = document.getElementById("metadata");
  if (!(textarea instanceof HTMLTextAreaElement)) return;
  // The widget is most of the script's size and only this page needs it, so it is loaded here. Without it the
  // raw field stays in view and in the form, so a commit still works; the user is told why it looks so.
  let createJSONEditor: typeof import("./json_editor").createJSONEditor;
  try {
    ({ createJSONEditor } = await editorModule());
  } catch (reason) {
    if (textarea.isConnected) notifyText(`${EDITOR_FAILED_TEXT} (${rejectionText(reason)})`);
    return;
  }
  if (!textarea.isConnected) return;
  const target = document.querySelector<HTMLElement>(".js-metadata");
  if (!target) return;
  const field = textarea.parentElement;
  if (field) field.style.display = "none";
  createJSONEditor({
    target,
    props: {
      content: { text: textarea.value },
      navigationBar: false,
      onChange: (content: Content) => {
        const current = document.getElementById("metadata");
        if (!(current instanceof HTMLTextAreaElement)) return;
        current.value = "json" in content ? JSON.stringify(content.json) : content.text;
      },
    },
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Wiring a freshly rendered body.

function wireHooks(): void {
  for (const [selector, attributes, action] of CLICK_HOOKS) listen(selector, attributes, action);

  const workflowNull = document.querySelector<HTMLInputElement>(".js-workflow-null");
  workflowNull?.addEventListener("change", () => {
    const value = document.querySelector(".js-workflow-value");
    if (workflowNull.checked) value?.setAttribute("disabled", "disabled");
    else value?.removeAttribute("disabled");
  });

  document.querySelector<HTMLFormElement>(".js-paths-install")?.addEventListener("submit", (event) => {
    void installPaths(event);
  });

  const selectAll = document.querySelector<HTMLInputElement>(".js-entries-select-all");
  selectAll?.addEventListener("change", () => selectAllPaths(selectAll));

  for (const refresh of document.querySelectorAll(".js-refresh")) {
    refresh.addEventListener("click", reloadPage);
  }

  for (const box of enabledEntryCheckboxes(document)) box.addEventListener("change", onCheckbox);
  onCheckbox();

  void mountMetadataEditor();
}

// ---------------------------------------------------------------------------------------------------------------
// Deep links delivered while a page is open.

// Whether the window shows the remote-package route of `link`, read back from its URL (the page file and the
// form-decoded `uri`) rather than compared as text: the shell writes the same route with its own encoding.
function showsRemotePackageRoute(link: string): boolean {
  const here = new URL(window.location.href);
  return here.pathname.endsWith("/remote-package.html") && new URLSearchParams(here.hash.slice(1)).get("uri") === link;
}

function handleDeepLink(url: string): void {
  if (!url.startsWith("zelto+s3://")) return;
  if (showsRemotePackageRoute(url)) return;
  navigate(remotePackageRoute(url));
}

async function initDeepLinkHandler(): Promise<void> {
  listenShellEvent(OPEN_URL_EVENT, (payload) => {
    const first = Array.isArray(payload) ? payload[0] : undefined;
    if (typeof first === "string") handleDeepLink(first);
  });
}

async function initPage(): Promise<void> {
  await Promise.all([initDeepLinkHandler(), loadCurrentPage()]);
}

window.addEventListener("page-is-ready", wireHooks);
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => void initPage());
else void initPage();
