// The built-in models, the service's models as the picker lists them, and
// the permission modes in their cycle order.

import type { Mode } from "./contract";
import type { Translator } from "./i18n/translate";

export const BUILTIN_MODELS = [
  { id: "tarnix:auto", label: "Tarnix Auto", note: "model_auto_note" },
  { id: "tarnix:free", label: "Tarnix Free", note: "model_free_note" },
  { id: "tarnix:fast", label: "Tarnix Fast", note: "model_fast_note" },
] as const;

export const MODES: readonly Mode[] = ["ask", "acceptEdits", "plan", "auto"];

/** An entry of the `models` reply, as far as the front end reads it. */
export interface ServiceModel {
  id: string;
  name?: string;
  category?: string;
  capabilities?: { tools?: boolean; vision?: boolean };
  pricing?: { input?: number; output?: number };
}

function as_model(entry: unknown): ServiceModel | null {
  if (typeof entry !== "object" || entry === null) return null;
  const model = entry as ServiceModel;
  return typeof model.id === "string" ? model : null;
}

/** The entries of the model list that carry an id. */
export function service_models(list: unknown[]): ServiceModel[] {
  return list.map(as_model).filter((m): m is ServiceModel => m !== null);
}

export function model_label(list: unknown[], id: string): string {
  const builtin = BUILTIN_MODELS.find((m) => m.id === id);
  if (builtin) return builtin.label;
  const entry = service_models(list).find((m) => m.id === id);
  return typeof entry?.name === "string" && entry.name ? entry.name : id;
}

/** The `vision` flag of the model with that id; undefined when unknown. */
export function model_vision(list: unknown[], id: string | null): boolean | undefined {
  if (id === null) return undefined;
  const vision = service_models(list).find((m) => m.id === id)?.capabilities?.vision;
  return typeof vision === "boolean" ? vision : undefined;
}

export type PickerEntry =
  | { builtin: true; id: string; label: string; note: string }
  | { builtin: false; id: string; label: string; price: string };

/** "$in / $out" with two decimals, or the `model_free` text. */
export function price_text(t: Translator, pricing: ServiceModel["pricing"]): string {
  const input = typeof pricing?.input === "number" ? pricing.input : 0;
  const output = typeof pricing?.output === "number" ? pricing.output : 0;
  if (input === 0 && output === 0) return t("model_free");
  return `$${input.toFixed(2)} / $${output.toFixed(2)}`;
}

/** What the picker lists for a search text: the built-in models whose label
 *  holds it, then the service models that can call tools, are not embedding
 *  or image models, and hold it in their id or name. */
export function picker_entries(t: Translator, list: unknown[], search: string): PickerEntry[] {
  const q = search.toLowerCase();
  const builtins: PickerEntry[] = BUILTIN_MODELS.filter((m) => m.label.toLowerCase().includes(q)).map((m) => ({
    builtin: true,
    id: m.id,
    label: m.label,
    note: t(m.note),
  }));
  const service: PickerEntry[] = service_models(list)
    .filter(
      (m) =>
        !m.id.startsWith("tarnix:") &&
        m.capabilities?.tools !== false &&
        m.category !== "embedding" &&
        m.category !== "image" &&
        `${m.id} ${m.name ?? ""}`.toLowerCase().includes(q),
    )
    .map((m) => ({ builtin: false, id: m.id, label: m.name || m.id, price: price_text(t, m.pricing) }));
  return [...builtins, ...service];
}

/** The mode after this one, wrapping; `ask` after an unknown one. */
export function next_mode(mode: string): Mode {
  const i = MODES.indexOf(mode as Mode);
  return i < 0 ? "ask" : MODES[(i + 1) % MODES.length]!;
}
