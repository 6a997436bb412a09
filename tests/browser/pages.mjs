// Page bodies as the application's renderers write them (layout, buttons, entries, forms), answered by the
// bridge's stand-in `load_page` while the real page loader is not linked into it. Values are escaped with
// the five decimal references, exactly as the templates escape them.

export const esc = (text) =>
  String(text).replace(/["&'<>]/g, (c) => `&#${c.charCodeAt(0)};`);

const style = (...sheets) => `<style>${sheets.map((s) => `@import url("${s}");`).join("\n")}</style>`;
const icon = (name) => `<img class="zel-icon" src="/assets/img/icons/${name}.svg" />`;

// A button as the button component renders it: data attributes in key order, the icon before or after the label.
export function button(label, o = {}) {
  const classes = ["zel-button", o.primary && "primary", o.link && "link", o.action, o.size].filter(Boolean).join(" ");
  const data = Object.keys(o.data ?? {})
    .sort()
    .map((k) => ` data-${esc(k)}="${esc(o.data[k])}"`)
    .join("");
  const img = o.icon ? icon(o.icon) : "";
  const span = `<span>${esc(label)}</span>`;
  const inner = o.rtl ? span + img : img + span;
  const el = `<button class="${esc(classes)}"${data}${o.disabled ? " disabled" : ""} type="${o.submit ? "submit" : "button"}">${inner}</button>`;
  return style("/assets/css/components/button.css") + (o.href ? `<a href="${esc(o.href)}">${el}</a>` : el);
}

function breadcrumbs(items) {
  const li = items
    .map((i) =>
      i.href !== undefined
        ? `<li class="item"><a class="zel-breadcrumb-link" title="${esc(i.title)}" href="${esc(i.href)}">${esc(i.title)}</a></li>`
        : `<li class="item"><strong class="zel-breadcrumb-current" title="${esc(i.title)}">${esc(i.title)}</strong></li>`,
    )
    .join("");
  return `${style("/assets/css/views/breadcrumbs.css")}<nav class="zel-breadcrumbs"><ul class="list">${li}</ul></nav>`;
}

export function layout({ crumbs, secondary, primary, body, version = "0.9.3" }) {
  const actions = secondary
    ? `<div class="actions"><ul class="secondary-actions">${secondary.map((b) => `<li>${b}</li>`).join("")}</ul></div>`
    : "";
  return [
    style(
      "/assets/css/views/layout.css",
      "/assets/css/views/actionbar.css",
      "/assets/css/views/appbar.css",
      "/assets/css/views/logo.css",
      "/assets/css/views/notify.css",
      "/assets/css/views/toolbar.css",
    ),
    `<div class="zel-layout" id="layout">`,
    `<div class="zel-appbar layout-appbar"><div class="container">`,
    `<a class="zel-logo" href="/"><img class="img" src="/assets/img/zelto.png" /></a>`,
    `<div class="nav">${button("Refresh", { icon: "refresh", action: "js-refresh", link: true })}</div>`,
    `</div></div>`,
    `<div class="layout-toolbar zel-toolbar"><div class="container">${crumbs ? breadcrumbs(crumbs) : ""}${actions}</div>`,
    `<div class="zel-notify"><div id="notify" class="root" onclick="var el = this; el.innerHTML = '';"></div></div></div>`,
    style("/assets/css/views/progress.css"),
    `<div class="zel-progress progress-indicator"><progress class="progress" max="100"></progress></div>`,
    body,
    primary ? `<div class="zel-actionbar">${primary}</div>` : "",
    `<span class="version">${esc(version)}</span>`,
    `</div>`,
  ].join("\n");
}

const packageActions = (ns, url) => [
  button("Open", { icon: "folder_open", action: "js-open-in-file-browser", data: { namespace: ns }, size: "small" }),
  button("Open in Catalog", { icon: "open_in_browser", action: "js-open-in-web-browser", data: { url }, size: "small" }),
  button("Remove", { icon: "block", action: "js-packages-uninstall", data: { namespace: ns }, size: "small" }),
];

const catalogUrl = (ns, hash) => `https://catalog.example/b/bucket/packages/${ns}/tree/${hash}`;

// One file entry; `checkbox` is {disabled, checked} on the installed-package page.
export function entry({ ns, path, state, size, checkbox }) {
  const status = { added: "New", deleted: "Deleted", modified: "Modified", pristine: "Downloaded", remote: "Remote" }[state];
  const buttons = [];
  if (state !== "remote" && state !== "deleted") {
    buttons.push(button("Open", { icon: "open_in_new", action: "js-open-in-default-application", data: { path, namespace: ns }, size: "small" }));
    buttons.push(button("Reveal", { icon: "folder_open", action: "js-reveal-in-file-browser", data: { path, namespace: ns }, size: "small" }));
  }
  if (state === "pristine" || state === "remote") {
    buttons.push(button("Open in Catalog", { icon: "open_in_browser", action: "js-open-in-web-browser", data: { url: `${catalogUrl(ns, "abc123")}/${path}` }, size: "small" }));
  }
  const box = checkbox
    ? `<label class="avatar"><input class="js-entries-checkbox" name="path" type="checkbox" value="${esc(path)}"${checkbox.disabled ? " disabled" : ""}${checkbox.checked ? " checked" : ""} /></label>`
    : "";
  return [
    style("/assets/css/views/entry.css"),
    `<div class="zel-entry ${state}">${box}`,
    `<div class="text"><p class="text-primary" title="${esc(path)}" data-testid="entry-name">${esc(path)}</p>`,
    `<p class="text-secondary">${esc(status)}, ${esc(size)}</p></div>`,
    `<div class="menu"><ul class="menu-list">${buttons.map((b) => `<li class="menu-item">${b}</li>`).join("")}</ul></div>`,
    `</div>`,
  ].join("");
}

function listItem({ ns, uri, status }) {
  const divider = `<li class="menu-item menu-divider" />`;
  const sync = {
    behind: button("Pull", { icon: "cloud_download", action: "js-packages-pull", data: { namespace: ns }, size: "small", primary: true }),
    ahead: button("Push", { icon: "cloud_upload", action: "js-packages-push", data: { namespace: ns }, size: "small", primary: true }),
  }[status];
  const merge =
    status === "diverged"
      ? button("Merge", { icon: "merge", data: { namespace: ns }, href: `merge.html#namespace=${ns}`, size: "small", primary: true })
      : undefined;
  return [
    style("/assets/css/views/installed-package-item.css"),
    `<li class="zel-installed-package-item">`,
    `<a class="link" href="${esc(`installed-package.html#namespace=${ns}`)}"><span class="item-primary">${esc(ns)}</span>`,
    `<span class="item-secondary"><strong>URI: </strong>${esc(uri)}</span></a>`,
    `<div class="menu"><ul class="menu-list">`,
    `<li class="menu-item">${button("Open", { icon: "folder_open", action: "js-open-in-file-browser", data: { namespace: ns }, size: "small" })}</li>`,
    `<li class="menu-item">${button("Open in Catalog", { icon: "open_in_browser", action: "js-open-in-web-browser", data: { url: catalogUrl(ns, "abc123") }, size: "small" })}</li>`,
    divider,
    `<li class="menu-item">${button("Commit", { icon: "commit", href: `commit.html#namespace=${ns}`, size: "small" })}</li>`,
    sync ? `${divider}<li class="menu-item">${sync}</li>` : "",
    `<!---->`,
    merge ? `${divider}<li class="menu-item">${merge}</li>` : "",
    `${divider}<li class="menu-item">${button("Remove", { icon: "block", action: "js-packages-uninstall", data: { namespace: ns }, size: "small" })}</li>`,
    `</ul></div></li>`,
  ].join("\n");
}

export const ODD_NAMESPACE = `team/d&'"<>ta`;

function packagesList(items) {
  const body = items.length
    ? `<ul class="list">${items.map(listItem).join("\n")}</ul>`
    : `<section class="empty"><h1 class="empty-title">You don&#39;t have any packages</h1><p class="empty-title">You can navigate to the file in Zelto Catalog and click on GET FILE and then OPEN IN ZELTODESK buttons to install that package with file</p><img class="empty-img" src="/assets/img/how-to-deep-link.png" /></section>`;
  return layout({
    crumbs: [{ title: "Packages" }],
    body: `${style("/assets/css/pages/installed-packages-list.css")}<div class="zel-page-installed-packages-list">${body}</div>`,
  });
}

function installedPackage({ ns, status, files, uri }) {
  const statusBlock = {
    behind: ["Your commits are behind the remote", button("Pull", { action: "js-packages-pull", data: { namespace: ns }, primary: true })],
    ahead: ["Your commits are ahead of the remote", button("Push", { action: "js-packages-push", data: { namespace: ns }, primary: true })],
  }[status];
  const remote = files.some((f) => f.state === "remote");
  const toolbar = remote
    ? `<style>@import "/assets/css/views/entries-toolbar.css";</style><div class="zel-entries-toolbar ${statusBlock ? "with-status" : ""}"><div class="container"><label class="select-all"><input type="checkbox" class="js-entries-select-all" disabled /> Select all</label>${button("Download selected paths", { action: "js-entries-install", primary: true, submit: true, disabled: true })}</div></div>`
    : "";
  const entries = files
    .map((f) => entry({ ns, ...f, checkbox: { disabled: f.state !== "remote", checked: f.state !== "remote" } }))
    .join("\n");
  return layout({
    crumbs: [{ title: "", href: "installed-packages-list.html" }, { title: ns }],
    secondary: packageActions(ns, catalogUrl(ns, "abc123")),
    primary: button("Create new revision", { icon: "arrow_forward", href: `commit.html#namespace=${ns}`, size: "large", rtl: true, primary: !statusBlock }),
    body: [
      style("/assets/css/pages/installed-package.css"),
      `<div class="zel-page-installed-package"><div class="container">`,
      statusBlock
        ? `${style("/assets/css/views/status.css")}<div class="zel-status"><div class="root"><h2 class="description">${esc(statusBlock[0])}</h2><div class="action">${statusBlock[1]}</div></div></div>`
        : "",
      `<form class="js-paths-install form" data-testid="installed-package-entries"><input name="uri" hidden value="${esc(uri)}" />${toolbar}<div class="list">${entries}</div></form>`,
      `</div></div>`,
    ].join("\n"),
  });
}

const TEAM_FILES = [
  { path: "a.csv", state: "remote", size: "1.54 kB" },
  { path: "b.csv", state: "modified", size: "999 B" },
  { path: "c/d.parquet", state: "pristine", size: "2.10 MB" },
  { path: "e.txt", state: "deleted", size: "12 B" },
  { path: `odd &'"<> name.txt`, state: "remote", size: "1 kB" },
];

function commitPage({ ns, workflow }) {
  const wf = {
    recorded: { js: `class="js-workflow-value input" id="workflow" name="workflow"`, value: "alpha", nullJs: `class="js-workflow-null"` },
    none: { value: "Workflow not available", disabled: true, nullChecked: true, nullDisabled: true },
    noid: { js: `class="js-workflow-value input" id="workflow" name="workflow"`, disabled: true, nullJs: `class="js-workflow-null"`, nullChecked: true },
  }[workflow];
  const block = [
    `<div class="workflow"><p class="field"><label class="label" for="workflow">Workflow ID</label>`,
    `<input ${wf.js ?? `class="input"`}${wf.value !== undefined ? ` value="${esc(wf.value)}"` : ""}${wf.disabled ? " disabled" : ""} /></p>`,
    `<div class="workflow-null"><input id="workflow-null" type="checkbox"${wf.nullJs ? ` ${wf.nullJs}` : ""}${wf.nullChecked ? " checked" : ""}${wf.nullDisabled ? " disabled" : ""} /><label class="workflow-null-label" for="workflow-null">No workflow</label></div>`,
    `<p class="field-description">Use the workflow ID from <a class="js-open-in-web-browser link" data-url="https://catalog.example/b/bucket/tree/.zelto/workflows/config.yml">.zelto/workflows/config.yaml</a></p></div>`,
  ].join("");
  const changes = TEAM_FILES.filter((f) => f.state === "modified" || f.state === "deleted").map((f) => entry({ ns, ...f })).join("");
  const others = TEAM_FILES.filter((f) => f.state === "pristine" || f.state === "remote").map((f) => entry({ ns, ...f })).join("");
  return layout({
    crumbs: [{ title: "", href: "installed-packages-list.html" }, { title: ns, href: `installed-package.html#namespace=${ns}` }, { title: "Commit" }],
    secondary: packageActions(ns, catalogUrl(ns, "abc123")),
    primary: button("Commit", { icon: "done", action: "js-packages-commit", data: { form: "#form" }, primary: true, size: "large", rtl: true }),
    body: [
      style("/assets/css/pages/commit.css"),
      `<div class="zel-page-commit container container-wide"><div class="main"><form id="form" class="form" onsubmit="event.preventDefault();">`,
      block,
      `<p class="field"><label class="label" for="namespace">Name</label><input class="input" id="namespace" name="namespace" value="${esc(ns)}" readonly /></p>`,
      `<p class="field"><label class="label" for="message">Message</label><input class="input" id="message" name="message" placeholder="Initial import" required /></p>`,
      `<p class="field"><label class="label" for="metadata">User metadata</label><textarea class="textarea" id="metadata" name="metadata" placeholder="{ &#34;key&#34;: &#34;value&#34; }">{&#34;b&#34;:1,&#34;a&#34;:2}</textarea></p>`,
      `<div class="js-metadata metadata"></div>`,
      `</form></div>`,
      `<div class="files"><div class="list"><div>${changes}<div class="list-separator"></div>${others}<div class="list-separator"></div></div></div></div>`,
      `</div>`,
    ].join("\n"),
  });
}

function mergePage(ns) {
  return layout({
    crumbs: [{ title: "", href: "installed-packages-list.html" }, { title: ns, href: `installed-package.html#namespace=${ns}` }, { title: "Merge" }],
    secondary: packageActions(ns, catalogUrl(ns, "abc123")),
    body: [
      style("/assets/css/pages/merge.css"),
      `<div class="zel-page-merge container"><div class="root">`,
      `<div class="field"><p class="description">Certify your latest commit as Zelto \`latest\`. This will update local and remote \`latest\` with your latest commit.</p>${button("Certify latest", { action: "js-packages-certify-latest", data: { namespace: ns } })}</div>`,
      `<div class="field"><p class="description">Erase local commits and make local \`latest\` the same as remote.</p>${button("Reset local", { action: "js-packages-reset-local", data: { namespace: ns } })}</div>`,
      `</div></div>`,
    ].join("\n"),
  });
}

function loginPage(host, location) {
  return layout({
    primary: button("Submit code and Log in", { icon: "done", action: "js-login", data: { form: "#form" }, primary: true, size: "large" }),
    body: [
      style("/assets/css/pages/login.css"),
      `<div class="zel-page-login container"><div class="main">`,
      `<p class="message">Please, visit https://${esc(host)}/code to get your code:</p>`,
      `<p class="message">${button("Open browser", { icon: "open_in_browser", action: "js-open-in-web-browser", data: { url: `https://${host}/code` } })}</p>`,
      `<form id="form" class="form" onsubmit="event.preventDefault();"><input name="host" hidden value="${esc(host)}" />`,
      location !== undefined ? `<input name="location" hidden value="${esc(location)}" />` : "",
      `<p class="field"><label class="label" for="code">Code</label><input class="input" id="code" name="code" required /></p></form>`,
      `</div></div>`,
    ].join("\n"),
  });
}

function setupPage(home) {
  return layout({
    primary: button("Save", { icon: "done", action: "js-setup", data: { form: "#form" }, primary: true, size: "large" }),
    body: [
      style("/assets/css/pages/setup.css"),
      `<div class="zel-page-setup container"><div class="main">`,
      `<p class="message">Select a directory where Zeltodesk will store your packages, ex. ~/Zeltodesk</p>`,
      `<form id="form" class="form" onsubmit="event.preventDefault();"><p class="field"><label class="label" for="directory">Set home directory</label>`,
      `<input class="input" id="directory" name="directory" required readonly value="${esc(home)}" /><span class="js-hint hint"></span></p>`,
      button("Browse", { action: "js-open-directory-picker", data: { target: "#directory" } }),
      `</form></div></div>`,
    ].join("\n"),
  });
}

function errorPage(message, host) {
  const buttons = [
    button("Reload page", { action: "js-refresh" }),
    button("Open .zelto directory", { action: "js-debug-dot-zelto" }),
    host ? button("Login", { href: `login.html#host=${host}` }) : "",
    button("Go home", { href: "installed-packages-list.html", primary: true }),
  ];
  return layout({
    body: `${style("/assets/css/pages/error.css")}<div class="zel-page-error container"><h1 class="title">Something went wrong!</h1><p class="message" data-testid="error-msg">${esc(message)}</p><div class="button-group">${buttons.join("")}</div></div>`,
  });
}

export const TEAM = "team/data";
export const TEAM_URI = "zelto+s3://bucket#package=team/data@abc123&catalog=catalog.example";
export const LOGIN_LOCATION = "http://127.0.0.1/pages/installed-package.html#namespace=team/data";

// Fixture pages by file name; the stand-in answers `load_page` with the one named by the location's page file.
export const PAGES = {
  "installed-packages-list.html": packagesList([
    { ns: "alpha/one", uri: "zelto+s3://bucket#package=alpha/one@abc123...def456&catalog=catalog.example", status: "uptodate" },
    { ns: "beta/two", uri: "zelto+s3://bucket#package=beta/two@abc123", status: "behind" },
    { ns: "gamma/three", uri: "zelto+s3://bucket#package=gamma/three@abc123", status: "ahead" },
    { ns: ODD_NAMESPACE, uri: `zelto+s3://bucket#package=${ODD_NAMESPACE}@abc123`, status: "diverged" },
  ]),
  "installed-packages-list-empty.html": packagesList([]),
  "installed-package.html": installedPackage({ ns: TEAM, status: "behind", files: TEAM_FILES, uri: TEAM_URI }),
  "installed-package-uptodate.html": installedPackage({ ns: TEAM, status: "uptodate", files: TEAM_FILES.filter((f) => f.state !== "remote"), uri: TEAM_URI }),
  // The same package once its remote files are downloaded.
  "installed-package-downloaded.html": installedPackage({
    ns: TEAM,
    status: "behind",
    files: TEAM_FILES.map((f) => (f.state === "remote" ? { ...f, state: "pristine" } : f)),
    uri: TEAM_URI,
  }),
  "installed-package-odd.html": installedPackage({
    ns: ODD_NAMESPACE,
    status: "ahead",
    files: [{ path: `odd &'"<> name.txt`, state: "pristine", size: "1 kB" }],
    uri: `zelto+s3://bucket#package=${ODD_NAMESPACE}@abc123`,
  }),
  "installed-package-no-at.html": installedPackage({ ns: TEAM, status: "uptodate", files: TEAM_FILES, uri: "zelto+s3://bucket#package=team/data" }),
  "remote-package.html": installedPackage({ ns: TEAM, status: "uptodate", files: TEAM_FILES, uri: TEAM_URI }),
  "commit.html": commitPage({ ns: TEAM, workflow: "recorded" }),
  "commit-no-workflow.html": commitPage({ ns: TEAM, workflow: "none" }),
  "commit-workflow-noid.html": commitPage({ ns: TEAM, workflow: "noid" }),
  "merge.html": mergePage(TEAM),
  "login.html": loginPage("catalog.example", LOGIN_LOCATION),
  "login-route.html": loginPage("catalog.example"),
  "setup.html": setupPage(`/home/o'neil & co/Zeltodesk`),
  "error.html": errorPage(`Zelto error: The given package is not installed: <b>x&y</b>`, "catalog.example"),
  // A hook without its data attribute stops the wiring pass: the refresh button after it stays unwired.
  "broken-hooks.html": layout({
    body: `<div>${button("Push", { action: "js-packages-push" })}</div>`,
  }),
};
