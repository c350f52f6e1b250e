#!/usr/bin/env node
// Benchmark: a conversation of 2,000 transcript items, into which an answer
// streams chunk by chunk. Measures the page's work in the frame that shows
// a `text` event (render, layout and paint), and counts the DOM changes outside the
// streaming answer, which should be none. Needs `npm run build` first.

import { fake_native_source, launch_chromium, serve_dist } from "../browser/chromium.mjs";

const ITEMS = 2000;
const CHUNKS = Number(process.env.TARNIX_BENCH_CHUNKS ?? 300);

function transcript() {
  const items = [];
  const diff = "--- a/cart.ts\n+++ b/cart.ts\n@@ -1,3 +1,3 @@\n-let a = 1;\n+let a = 2;\n same\n";
  for (let i = 0; items.length < ITEMS; i++) {
    items.push({ type: "user", id: `u${i}`, text: `Question ${i}: why does the cart total drift?`, attachments: [] });
    items.push({
      type: "assistant",
      text: `Answer ${i}. The **total** is summed twice:\n\n\`\`\`ts\nconst total = items.reduce((s, x) => s + x.price, 0);\n\`\`\`\n\n| a | b |\n|---|---|\n| 1 | 2 |`,
    });
    items.push({
      type: "tool", id: `t${i}`, name: "edit_file", title: "src/cart.ts", ok: true, output: "ok",
      preview: { type: "diff", path: "src/cart.ts", diff, added: 1, removed: 1, created: false },
    });
    items.push({ type: "notice", code: "stopped", text: "" });
  }
  return items.slice(0, ITEMS);
}

const session = {
  id: "s1", title: "Long", project: "/home/ann/shop", model: "tarnix:auto", transcript: transcript(), todos: [],
  totals: { inputTokens: 1, outputTokens: 1, chargeUsd: 0 }, canUndo: false, running: false,
};
const settings = {
  language: "en", theme: "light", model: "tarnix:auto", mode: "ask", recents: ["/home/ann/shop"], account: null,
  device: "d", trustedMcp: {}, sandbox: null, disabledPlugins: [],
};
const fixture = {
  replies: {
    bootstrap: { value: { signedIn: true, settings, openRequest: null, site: "https://tarnix.example", version: "0" } },
    sessions: { value: [{ id: "s1", title: "Long", project: "/home/ann/shop", updated: 1 }] },
    usage: { value: { wallet: { available_usd: 1 } } },
    models: { value: [] },
    project_info: { value: null },
    session_load: { value: session },
  },
};

const [browser, server] = await Promise.all([launch_chromium(), serve_dist()]);
try {
  const page = await browser.newPage({ viewport: { width: 1240, height: 800 } });
  await page.addInitScript({ content: `window.__fixture = ${JSON.stringify(fixture)};\n${await fake_native_source()}` });
  await page.goto(server.url);
  const opened = Date.now();
  await page.locator("aside").getByRole("button", { name: "Long" }).click();
  await page.waitForFunction((n) => document.querySelectorAll(".transcript .block > *").length >= n, ITEMS);
  const open_ms = Date.now() - opened;

  const result = await page.evaluate(async (chunks) => {
    const native = window.__native;
    const area = document.querySelector(".scroll");
    // A streamed piece reaches the screen with the next frame. The frame's
    // start is taken before the piece is sent, so that this callback runs
    // before the page's own in that frame; what follows it is the page's work.
    const next_frame = () => {
      let frame = 0;
      requestAnimationFrame(() => (frame = performance.now()));
      return () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(frame), 0)));
    };
    const yield_task = () => next_frame()();
    native.emit("agent", { session: "s1", event: { kind: "text", text: "Streaming " } });
    await yield_task();
    const stream = [...document.querySelectorAll(".transcript .block .md")].pop();
    let outside = 0;
    const observer = new MutationObserver((records) => {
      for (const r of records) if (!stream.contains(r.target) && r.target !== stream) outside++;
    });
    observer.observe(document.querySelector(".transcript"), { subtree: true, childList: true, characterData: true, attributes: true });
    const times = [];
    for (let i = 0; i < chunks; i++) {
      const shown = next_frame();
      native.emit("agent", { session: "s1", event: { kind: "text", text: `word ${i} **bold** \`code\` ` } });
      const start = await shown();
      void area.scrollHeight;
      times.push(performance.now() - start);
    }
    observer.disconnect();
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    return { median: at(0.5), p95: at(0.95), max: times[times.length - 1], outside };
  }, CHUNKS);

  console.log(`items: ${ITEMS}, chunks: ${CHUNKS}, opening the session: ${open_ms} ms`);
  console.log(
    `time per streamed chunk: median ${result.median.toFixed(2)} ms, p95 ${result.p95.toFixed(2)} ms, max ${result.max.toFixed(2)} ms`,
  );
  console.log(`DOM changes outside the streaming answer: ${result.outside}`);
} finally {
  await browser.close();
  await server.close();
}
