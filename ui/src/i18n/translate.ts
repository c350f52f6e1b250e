import { en, type TextKey } from "./en";
import { fr } from "./fr";

export type Language = "en" | "fr";

/** Gives the text of a key in one language, or the key itself when that
 *  language's table has no such key; knows its language when `translate`
 *  made it. */
export type Translator = ((key: string) => string) & { readonly language?: Language };

const tables: Record<Language, ReadonlyMap<string, string>> = {
  en: new Map(Object.entries(en)),
  fr: new Map(Object.entries(fr)),
};

/** The `language` setting when it is exactly "en" or "fr"; otherwise French
 *  when the web view's language starts with "fr" (any case), else English. */
export function choose_language(
  setting: string | null | undefined,
  webview_language: string | null | undefined,
): Language {
  if (setting === "en" || setting === "fr") return setting;
  return (webview_language ?? "").toLowerCase().startsWith("fr") ? "fr" : "en";
}

/** The translator of one language. A key missing from that language's table
 *  shows as itself; French never falls back to English. */
export function translate(language: Language): Translator {
  const table = tables[language];
  return Object.assign((key: string) => table.get(key) ?? key, { language });
}

/** The text of a key as a label that a value follows: the text and ": ",
 *  in French with the no-break space that French puts before the colon. */
export function label(t: Translator, key: string): string {
  return t.language === "fr" ? `${t(key)}\u00a0: ` : `${t(key)}: `;
}

/** True when the key has a text; the English table is the reference list. */
export function has_text(key: string): key is TextKey {
  return tables.en.has(key);
}

/** The sign-in note, which ends with the host name of the site on which the
 *  password is typed: the service's own site, as `bootstrap` reports it. */
export function signin_note_text(t: Translator, site: string): string {
  let host = site;
  try {
    host = new URL(site).hostname;
  } catch {
    // Not an address: show the text as the native side gave it.
  }
  return `${t("signin_note")} ${host}.`;
}
