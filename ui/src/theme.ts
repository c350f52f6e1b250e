// Colour theme and document language on the root element.

import type { Language } from "./i18n/translate";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Writes `data-theme` and `lang` on the document's root element. With the
 *  theme "system" (also for an empty or absent one) it follows the system's
 *  colour scheme until the returned function is called. */
export function apply_theme(theme: string | null | undefined, language: Language): () => void {
  const root = document.documentElement;
  root.setAttribute("lang", language);
  if (theme && theme !== "system") {
    root.setAttribute("data-theme", theme);
    return () => {};
  }
  const query = window.matchMedia(DARK_QUERY);
  const follow = (): void => root.setAttribute("data-theme", query.matches ? "dark" : "light");
  follow();
  query.addEventListener("change", follow);
  return () => query.removeEventListener("change", follow);
}
