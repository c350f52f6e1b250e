import { describe, expect, it } from "vitest";
import { choose_language, has_text, signin_note_text, translate } from "./translate";

describe("choose_language", () => {
  it.each([
    ["fr", "en-US", "fr"],
    ["en", "fr-FR", "en"],
    ["", "FR-be", "fr"],
    ["", "fr", "fr"],
    ["de", "de-DE", "en"],
    ["EN", "fr-CA", "fr"],
    ["FR", "en-GB", "en"],
    [" fr", "en-US", "en"],
    ["", "", "en"],
    [null, "fr-CH", "fr"],
    [undefined, "en-US", "en"],
    ["", undefined, "en"],
    ["", "frisian", "fr"],
  ] as const)("setting %j with web view language %j gives %s", (setting, webview, expected) => {
    expect(choose_language(setting, webview)).toBe(expected);
  });
});

describe("translate", () => {
  it("gives the text of the chosen language", () => {
    expect(translate("en")("signin")).toBe("Sign in with Tarnix");
    expect(translate("fr")("signin")).toBe("Se connecter avec Tarnix");
  });

  it.each(["en", "fr"] as const)("%s shows a key that no table holds as the key", (lang) => {
    const t = translate(lang);
    expect(t("ask_teleport")).toBe("ask_teleport");
    expect(t("")).toBe("");
    // Names inherited by every object are not texts.
    for (const key of ["constructor", "toString", "__proto__", "hasOwnProperty"]) {
      expect(t(key)).toBe(key);
    }
  });
});

describe("has_text", () => {
  it.each([
    ["compacting", true],
    ["tool_skill", true],
    ["mode_acceptEdits_hint", true],
    ["tool_todo_write", false],
    ["notice_hook_output", false],
    ["mode_acceptedits", false],
    ["constructor", false],
    ["__proto__", false],
  ] as const)("%s: %s", (key, expected) => {
    expect(has_text(key)).toBe(expected);
  });
});

describe("signin_note_text", () => {
  it.each([
    [
      "en",
      "https://tarnix.example",
      "Tarnix Desktop gets its own API key, kept in your system keychain. Your password is only typed on tarnix.example.",
    ],
    [
      "fr",
      "http://localhost:8787",
      "Tarnix Desktop reçoit sa propre clé API, gardée dans le trousseau du système. Votre mot de passe ne se saisit que sur localhost.",
    ],
  ] as const)("%s names the host of %s", (lang, site, text) => {
    expect(signin_note_text(translate(lang), site)).toBe(text);
  });
});
