// What the page tests in headless Chromium share: the built pages served on 127.0.0.1 (nothing
// else is reachable from the page), Debian's chromium through playwright-core, the shell's own
// user script over a handler shaped as WebKit's, and a wait for what the page's last event started.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, extname, join, resolve, sep } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { installWebKitHandler, userScriptSource } from "../../ui/src/bridge/testing/userScript.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, "../../ui");
export const { chromium } = createRequire(join(uiDir, "package.json"))("playwright-core");

/**
 * What WebKit and the shell set up before a page of window `label` runs: the handler `kv` and the
 * shell's user script, with the token "tok-1". A page's init script runs it as
 * `new Function("answer", script)(answer)`, `answer(message)` giving the handler's reply.
 */
export const userScript = (label) =>
  `(${installWebKitHandler})(window, answer);\n` + userScriptSource(label, "tok-1");

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

/** The built pages folder from the command line (or ui/dist), checked to hold `page`. */
export function distFolder(page) {
  const dist = resolve(process.argv[2] ?? join(uiDir, "dist"));
  assert.ok(statSync(join(dist, page)).isFile(), `no ${page} in ${dist}`);
  return dist;
}

/** Serves the pages folder on a free port of 127.0.0.1 ("/" is index.html); no path leaves the folder. */
export async function servePages(dist) {
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path.endsWith("/")) path += "index.html";
    const file = resolve(dist, "." + path);
    if (!file.startsWith(dist + sep)) return res.writeHead(404).end();
    try {
      const body = readFileSync(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

/** Lets the page finish what its last event started (React renders on a message channel). */
export async function flush(page, rounds = 3) {
  await page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) {
      await new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(0);
      });
    }
  }, rounds);
}

/**
 * The built pages of `page` served on 127.0.0.1 and a headless Chromium, for the tests of one
 * file: started before its first test and ended after its last. The tests read `origin` and
 * `browser` of the answer.
 */
export function pagesInChromium(page = "index.html") {
  const dist = distFolder(page);
  const run = { origin: null, browser: null, server: null };
  before(async () => {
    ({ server: run.server, origin: run.origin } = await servePages(dist));
    run.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  });
  after(async () => {
    await run.browser?.close();
    run.server?.close();
  });
  return run;
}
