// A unified diff, one row per line, coloured by the line's first characters.

export type DiffRow = "meta" | "add" | "del" | "hunk" | "";

export function diff_row_class(line: string): DiffRow {
  if (line.startsWith("+++") || line.startsWith("---")) return "meta";
  if (line.startsWith("+")) return "add";
  if (line.startsWith("-")) return "del";
  if (line.startsWith("@@")) return "hunk";
  return "";
}

export function DiffView({ diff }: { diff: string }) {
  return (
    <pre class="diff">
      {diff.split("\n").map((line, i) => (
        <span key={i} class={diff_row_class(line) || undefined}>
          {line}
          {"\n"}
        </span>
      ))}
    </pre>
  );
}
