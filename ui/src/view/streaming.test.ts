// @vitest-environment happy-dom
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { advance_stream, EMPTY_SPLIT, MarkdownText, parse_count } from "./markdown";

// One section of a model's answer: a heading, paragraphs, a loose list, a
// fenced block with a blank line in it, a table, a quote and a setext heading.
function section(i: number): string {
  return [
    `## Step ${i}`,
    `The cart total drifts because **item ${i}** is summed twice; see \`cart.ts\` and https://docs.example/${i}.`,
    `- first point of ${i}\n\n- second point, loose\n  with a lazy line`,
    "```ts\nconst total = items.reduce((s, x) => s + x.price, 0);\n\nexport { total };\n```",
    `| file | change |\n|---|---|\n| cart${i}.ts | fix |`,
    `> A quote of ${i}\ngoing on lazily`,
    `Summary ${i}\n---`,
    "1. one\n2. two",
  ].join("\n\n");
}

function answer(chars: number): string {
  let text = "";
  for (let i = 0; text.length < chars; i++) text += `${section(i)}\n\n`;
  return text;
}

function pieces(text: string, size: number): string[] {
  const out: string[] = [];
  for (let at = size; at < text.length; at += size) out.push(text.slice(0, at));
  out.push(text);
  return out;
}

describe("a streaming answer", () => {
  it("parses per event only its open rest, however long the answer grows", () => {
    const text = answer(150_000);
    let split = EMPTY_SPLIT;
    let most = 0;
    let late = 0;
    const steps = pieces(text, 24);
    steps.forEach((prefix, i) => {
      const before = parse_count.chars;
      split = advance_stream(split, prefix).split;
      const parsed = parse_count.chars - before;
      most = Math.max(most, parsed);
      if (i > steps.length - 100) late = Math.max(late, parsed);
    });
    // The largest block of the answer is a few hundred characters; the whole
    // answer is 150 KB.
    expect(most).toBeLessThan(2_000);
    expect(late).toBeLessThan(2_000);
    expect(split.done.join("").length).toBeGreaterThan(text.length - 1_000);
  });

  it("shows what the whole text rendered at once shows, and starts afresh on a new answer", () => {
    const root = document.createElement("div");
    const whole = document.createElement("div");
    const text = answer(6_000);
    for (const prefix of pieces(text, 7)) act(() => render(h(MarkdownText, { text: prefix }), root));
    render(h(MarkdownText, { text }), whole);
    expect(root.innerHTML).toBe(whole.innerHTML);

    const next = "A new answer\n\n- with a list";
    act(() => render(h(MarkdownText, { text: next }), root));
    render(h(MarkdownText, { text: next }), whole);
    expect(root.innerHTML).toBe(whole.innerHTML);
  });
});
