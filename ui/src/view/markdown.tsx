// Model text as markdown, rendered into an element tree: raw HTML stays
// text, link and image addresses pass a scheme filter, images are never
// loaded, and code is coloured into spans (never an HTML string).

import type { HLJSApi } from "highlight.js";
import MarkdownIt from "markdown-it";
import footnote from "markdown-it-footnote";
import { h, type ComponentChildren, type VNode } from "preact";
import { memo } from "preact/compat";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { open_link } from "../open_link";
import { CopyIcon, TickIcon } from "./icons";

type Token = ReturnType<InstanceType<typeof MarkdownIt>["parse"]>[number];

const md = new MarkdownIt({ html: false, linkify: true }).use(footnote);
// Every address is kept by the parser and filtered when rendered, so that a
// link with a refused address still shows its content.
md.validateLink = () => true;

const SAFE_SCHEMES = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);

/** The address when it has no scheme (no ":" before the first "/", "?" or
 *  "#") or a web, chat or mail scheme; otherwise empty. */
export function safe_url(url: string): string {
  const colon = url.indexOf(":");
  if (colon < 0) return url;
  const stop = url.search(/[/?#]/);
  if (stop >= 0 && stop < colon) return url;
  return SAFE_SCHEMES.has(url.slice(0, colon).toLowerCase()) ? url : "";
}

interface HljsNode {
  scope?: string;
  children: (string | HljsNode)[];
}

// "title.function" gives "hljs-title function_", as the colourer names them.
function scope_class(scope: string): string {
  if (scope.startsWith("language:")) return `language-${scope.slice(9)}`;
  const [first, ...rest] = scope.split(".");
  return [`hljs-${first}`, ...rest.map((part, i) => `${part}${"_".repeat(i + 1)}`)].join(" ");
}

function token_tree(node: string | HljsNode): ComponentChildren {
  if (typeof node === "string") return node;
  const children = node.children.map(token_tree);
  return node.scope ? h("span", { class: scope_class(node.scope) }, children) : children;
}

// The colourer is large and only code blocks need it, so it loads with the
// first block that names a language; until then code shows as plain text.
let hljs: HLJSApi | null = null;
let hljs_loading: Promise<void> | null = null;

function load_colourer(): Promise<void> {
  hljs_loading ??= import("highlight.js/lib/common").then(
    (module) => {
      hljs = module.default;
    },
    () => {},
  );
  return hljs_loading;
}

/** The code coloured as that language, as spans of text; the plain text when
 *  the language is unknown or the colourer has not loaded yet. */
export function colour_code(code: string, language: string): ComponentChildren {
  if (!language || !hljs || !hljs.getLanguage(language)) return code;
  try {
    const result = hljs.highlight(code, { language, ignoreIllegals: true });
    return token_tree((result._emitter as unknown as { root: HljsNode }).root);
  } catch {
    return code;
  }
}

function CodeBlockView({ code, language }: { code: string; language: string }) {
  const [copied, set_copied] = useState(false);
  const pre = useRef<HTMLPreElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const copy = async (): Promise<void> => {
    try {
      await navigator.clipboard.writeText(pre.current?.textContent ?? code);
    } catch {
      return;
    }
    set_copied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => set_copied(false), 1200);
  };
  const [colourer, set_colourer] = useState(hljs);
  useEffect(() => {
    if (colourer || !language) return;
    let live = true;
    void load_colourer().then(() => {
      if (live) set_colourer(hljs);
    });
    return () => {
      live = false;
    };
  }, [colourer, language]);
  const coloured = useMemo(() => colour_code(code, language), [code, language, colourer]);
  return (
    <div class="code">
      <button type="button" class="copy" aria-label="Copy" onClick={() => void copy()}>
        {copied ? <TickIcon /> : <CopyIcon />}
      </button>
      <pre ref={pre}>
        <code class={language ? `language-${language}` : undefined}>{coloured}</code>
      </pre>
    </div>
  );
}
export const CodeBlock = CodeBlockView;

function link(href: string, children: ComponentChildren): VNode {
  const url = safe_url(href);
  const click = (event: MouseEvent): void => {
    event.preventDefault();
    if (url) open_link(url);
  };
  const props: Record<string, unknown> = { title: url, onClick: click };
  if (url) props.href = url;
  return h("a", props, children);
}

const ALLOWED_ATTRS: Record<string, string[]> = { th: ["style"], td: ["style"], ol: ["start"] };
const TEXT_ALIGN = /^text-align:(left|right|center)$/;

function block_props(token: Token): Record<string, unknown> {
  const props: Record<string, unknown> = {};
  for (const name of ALLOWED_ATTRS[token.tag] ?? []) {
    const value = token.attrGet(name);
    if (value === null) continue;
    if (name === "style" && !TEXT_ALIGN.test(String(value))) continue;
    props[name] = value;
  }
  return props;
}

interface Frame {
  tag: string;
  props: Record<string, unknown>;
  children: ComponentChildren[];
  href?: string;
}

const TASK = /^\[([ xX])\] /;

function render_inline(tokens: Token[], task_item: boolean): ComponentChildren[] {
  const root: Frame = { tag: "", props: {}, children: [] };
  const stack = [root];
  const top = (): Frame => stack[stack.length - 1]!;
  tokens.forEach((token, i) => {
    switch (token.type) {
      case "text": {
        let text = token.content;
        const task = i === 0 && task_item ? TASK.exec(text) : null;
        if (task) {
          top().children.push(h("input", { type: "checkbox", disabled: true, checked: task[1] !== " " }), " ");
          text = text.slice(task[0].length);
        }
        top().children.push(text);
        break;
      }
      case "softbreak":
        top().children.push("\n");
        break;
      case "hardbreak":
        top().children.push(h("br", null));
        break;
      case "code_inline":
        top().children.push(h("code", null, token.content));
        break;
      case "image": {
        const alt = token.content || token.attrGet("src") || "";
        top().children.push(h("span", { class: "dim" }, `[image: ${alt}]`));
        break;
      }
      case "footnote_ref":
        top().children.push(h("sup", { class: "footnote-ref" }, `[${Number(token.meta?.id) + 1}]`));
        break;
      case "link_open":
        stack.push({ tag: "a", props: {}, children: [], href: String(token.attrGet("href") ?? "") });
        break;
      case "em_open":
      case "strong_open":
      case "s_open":
        stack.push({ tag: token.tag, props: {}, children: [] });
        break;
      case "link_close":
      case "em_close":
      case "strong_close":
      case "s_close": {
        const frame = stack.length > 1 ? stack.pop()! : null;
        if (!frame) break;
        top().children.push(frame.tag === "a" ? link(frame.href ?? "", frame.children) : h(frame.tag, frame.props, frame.children));
        break;
      }
      default:
        // Raw HTML and anything unknown shows as the characters typed.
        if (token.content) top().children.push(token.content);
    }
  });
  while (stack.length > 1) {
    const frame = stack.pop()!;
    top().children.push(...frame.children);
  }
  return root.children;
}

/** Characters handed to the markdown parser so far; tells how much of a
 *  streaming answer each event parses again. */
export const parse_count = { chars: 0 };

function parse(text: string): Token[] {
  parse_count.chars += text.length;
  return md.parse(text, {});
}

/** The element tree of a markdown text. */
export function render_markdown(text: string): ComponentChildren[] {
  return render_tokens(parse(text));
}

function render_tokens(tokens: Token[]): ComponentChildren[] {
  const root: Frame = { tag: "", props: {}, children: [] };
  const stack = [root];
  const top = (): Frame => stack[stack.length - 1]!;
  let task_item = false;
  for (const token of tokens) {
    if (token.nesting === 1) {
      if (token.type === "list_item_open") task_item = true;
      if (token.type === "footnote_block_open") top().children.push(h("hr", { class: "footnotes-sep" }));
      const tag = token.type === "footnote_block_open" ? "ol" : token.type === "footnote_open" ? "li" : token.tag;
      stack.push({ tag: token.hidden ? "" : tag, props: block_props(token), children: [] });
      continue;
    }
    if (token.nesting === -1) {
      const frame = stack.length > 1 ? stack.pop()! : null;
      if (!frame) continue;
      if (frame.tag) top().children.push(h(frame.tag, frame.props, frame.children));
      else top().children.push(...frame.children);
      continue;
    }
    switch (token.type) {
      case "inline":
        top().children.push(...render_inline(token.children ?? [], task_item));
        task_item = false;
        break;
      case "fence":
        top().children.push(h(CodeBlock, { code: token.content, language: token.info.trim().split(/\s+/)[0] ?? "" }));
        break;
      case "code_block":
        top().children.push(h(CodeBlock, { code: token.content, language: "" }));
        break;
      case "hr":
        top().children.push(h("hr", null));
        break;
      case "footnote_anchor":
        break;
      default:
        if (token.content) top().children.push(h("p", null, token.content));
    }
  }
  return root.children;
}

/** How far a streaming answer has been split: the texts of its finished
 *  blocks, each parsed and rendered once, and where the open rest begins. */
export interface StreamSplit {
  done: string[];
  end: number;
  /** The last characters before `end`, to tell that a new text still
   *  begins with the finished part without comparing all of it. */
  mark: string;
}

export const EMPTY_SPLIT: StreamSplit = { done: [], end: 0, mark: "" };
const MARK_CHARS = 64;

/** Takes the next text of a streaming answer: only the open rest after the
 *  finished blocks is parsed. Blocks before the last top-level block of the
 *  rest are finished (markdown closes a block for good once the next one has
 *  begun) and move into `done`. Gives the new split and the tokens of the
 *  open rest. A text that does not continue the split starts a new one. */
export function advance_stream(split: StreamSplit, text: string): { split: StreamSplit; open: Token[] } {
  if (text.length < split.end || text.slice(split.end - split.mark.length, split.end) !== split.mark) {
    split = EMPTY_SPLIT;
  }
  const rest = text.slice(split.end);
  const tokens = parse(rest);
  let last = -1;
  let line = 0;
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (token.level === 0 && token.nesting >= 0 && token.map) {
      last = i;
      line = token.map[0];
    }
  }
  if (last <= 0 || line === 0 || tokens.slice(0, last).every((t) => !t.map)) return { split, open: tokens };
  let offset = 0;
  for (let n = 0; n < line; n++) offset = rest.indexOf("\n", offset) + 1;
  const end = split.end + offset;
  return {
    split: {
      done: [...split.done, rest.slice(0, offset)],
      end,
      mark: text.slice(Math.max(0, end - MARK_CHARS), end),
    },
    // Parsed again on its own, so that nothing of the finished part (a
    // footnote it defines) shows twice.
    open: parse(rest.slice(offset)),
  };
}

const FinishedPart = memo(function FinishedPart({ text }: { text: string }) {
  return <>{render_markdown(text)}</>;
});

// Finished parts go in groups, so that a frame of a long answer compares a
// few groups and not every part.
const GROUP = 32;
const FinishedGroup = memo(
  function FinishedGroup({ parts }: { parts: string[] }) {
    return (
      <>
        {parts.map((part, i) => (
          <FinishedPart key={i} text={part} />
        ))}
      </>
    );
  },
  (a, b) => a.parts.length === b.parts.length && a.parts.every((part, i) => part === b.parts[i]),
);

/** A markdown text in a block of class `md`, rendered again only when the
 *  text changes. A text that grows (a streaming answer) is not rendered whole
 *  again: its finished blocks keep their rendering, and only the open rest
 *  is parsed and rendered again. */
export const MarkdownText = memo(function MarkdownText({ text }: { text: string }) {
  const split = useRef<StreamSplit | null>(null);
  const tree = useMemo(() => {
    if (split.current === null) {
      split.current = EMPTY_SPLIT;
      return render_markdown(text);
    }
    const { split: next, open } = advance_stream(split.current, text);
    split.current = next;
    const groups = [];
    for (let i = 0; i < next.done.length; i += GROUP) {
      groups.push(<FinishedGroup key={`f${i}`} parts={next.done.slice(i, i + GROUP)} />);
    }
    return [...groups, ...render_tokens(open)];
  }, [text]);
  return <div class="md">{tree}</div>;
});
