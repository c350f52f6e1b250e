// The production build served on 127.0.0.1 with the program's content
// security policy, and Debian's chromium launched so that it reaches no host
// but the loopback address. Shared by the browser flows and the benchmark.

import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "dist");
const app_config = join(here, "..", "..", "config", "app.json");
const CHROMIUM = process.env.TARNIX_CHROMIUM ?? "/usr/lib/chromium/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
};

/** The stand-in native side's source, run in the page before the bundle. */
export const fake_native_source = () => readFile(join(here, "fake_native.js"), "utf8");

/** Serves the built front end; every HTML response carries the policy. */
export async function serve_dist() {
  const config = JSON.parse(await readFile(app_config, "utf8"));
  const csp = config.app.security.csp;
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    if (path === "/favicon.ico") {
      response.writeHead(204).end();
      return;
    }
    const file = normalize(join(dist, path === "/" ? "index.html" : decodeURIComponent(path)));
    if (!file.startsWith(dist)) {
      response.writeHead(403).end();
      return;
    }
    readFile(file).then(
      (body) => {
        const type = TYPES[extname(file)] ?? "application/octet-stream";
        const headers = { "content-type": type };
        if (type.startsWith("text/html")) headers["content-security-policy"] = csp;
        response.writeHead(200, headers).end(body);
      },
      () => response.writeHead(404).end(),
    );
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export function launch_chromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // The sandbox cannot start as root; anyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--no-first-run",
      "--no-default-browser-check",
    ],
  });
}
