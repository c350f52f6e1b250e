// How the front end writes amounts, token counts and folder names.

/** Dollars with 4 decimals below 1 (0 excepted), else 2; an exact half is
 *  rounded away from zero, and the minus sign follows the "$". */
export function format_money(amount: number): string {
  const value = Number.isFinite(amount) ? amount : 0;
  const decimals = value !== 0 && Math.abs(value) < 1 ? 4 : 2;
  return `$${round_half_away(value, decimals)}`;
}

// Rounds through the shortest decimal form of the number, so that 2.675
// (stored as 2.67499…) still counts as an exact half, as it is written.
function round_half_away(value: number, decimals: number): string {
  const negative = value < 0;
  const text = Math.abs(value).toString();
  let digits: string;
  let point: number;
  const exp = /^(\d+)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (exp) {
    digits = exp[1]! + (exp[2] ?? "");
    point = exp[1]!.length + Number(exp[3]);
  } else {
    const [whole = "0", fraction = ""] = text.split(".");
    digits = whole + fraction;
    point = whole.length;
  }
  if (point < 0) {
    digits = "0".repeat(-point) + digits;
    point = 0;
  }
  const keep = point + decimals;
  digits = digits.padEnd(keep + 1, "0");
  let kept = digits.slice(0, keep).split("").map(Number);
  if (Number(digits[keep]) >= 5) {
    let i = kept.length - 1;
    while (i >= 0 && kept[i] === 9) kept[i--] = 0;
    if (i >= 0) kept[i]! += 1;
    else {
      kept = [1, ...kept];
      point += 1;
    }
  }
  const all = kept.join("").padStart(point + decimals, "0");
  const whole = all.slice(0, all.length - decimals).replace(/^0+(?=\d)/, "") || "0";
  const out = `${whole}.${all.slice(all.length - decimals)}`;
  return negative ? `-${out}` : out;
}

/** The token total in thousands, rounded to the nearest (halves up), and "k". */
export function format_thousands(tokens: number): string {
  return `${Math.floor(tokens / 1000 + 0.5)}k`;
}

/** The last part of a path split at "/" and "\"; the whole text when no part
 *  is left. */
export function folder_name(path: string): string {
  const parts = path.split(/[/\\]/).filter((part) => part !== "");
  return parts[parts.length - 1] ?? path;
}
