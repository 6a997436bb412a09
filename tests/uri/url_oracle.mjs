// The independent side of the URL tables: runs each case through Node's built-in WHATWG URL.
// Input: a JSON file of [input, base or null, setters?] cases; setters is an object whose
// "pathname" and then "hash" members, when present, are assigned to the parsed URL. Output
// (stdout): one JSON array, per case {"ok": false} or {"ok": true, "href", "host", "pathname",
// "search", "hash"}.
import { readFileSync } from "node:fs";

const cases = JSON.parse(readFileSync(process.argv[2], "utf8"));
const results = cases.map(([input, base, setters]) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    if (setters && setters.pathname !== undefined) url.pathname = setters.pathname;
    if (setters && setters.hash !== undefined) url.hash = setters.hash;
    return { ok: true, href: url.href, host: url.host, pathname: url.pathname, search: url.search, hash: url.hash };
  } catch {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(results));
