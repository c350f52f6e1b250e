import { useCallback, useEffect, useMemo, useState } from "preact/hooks";
import type { BootInfo, Settings, SettingsPatch } from "./contract";
import { choose_language, translate, type Language } from "./i18n/translate";
import { invoke } from "./ipc";
import { MainShell } from "./MainShell";
import { SignInScreen } from "./SignInScreen";
import { apply_theme } from "./theme";

function is_boot_info(value: unknown): value is BootInfo {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as BootInfo).settings === "object" &&
    (value as BootInfo).settings !== null
  );
}

/** The root of the front end: boots from `bootstrap`, applies the theme and
 *  the language, and shows the sign-in screen or the main window. */
export function AppRoot() {
  const [boot, set_boot] = useState<BootInfo | null>(null);
  const language = choose_language(boot?.settings.language, navigator.language);
  const t = useMemo(() => translate(language), [language]);
  const theme = boot?.settings.theme;
  useEffect(() => apply_theme(theme, language), [theme, language]);

  // A failed or unreadable reply keeps what is shown.
  const refresh_boot = useCallback(async () => {
    try {
      const reply = await invoke("bootstrap");
      if (is_boot_info(reply)) set_boot(reply);
    } catch {
      // Nothing to show: the previous view stays.
    }
  }, []);

  // Rejects as `save_settings` does; the settings then stay as they were.
  const save_settings_patch = useCallback(async (patch: SettingsPatch) => {
    const settings = await invoke<Settings>("save_settings", { patch });
    set_boot((current) => current && { ...current, settings });
  }, []);

  const change_language = useCallback(
    (next: Language) => void save_settings_patch({ language: next }).catch(() => {}),
    [save_settings_patch],
  );
  const on_done = useCallback(() => void refresh_boot(), [refresh_boot]);

  useEffect(() => {
    void refresh_boot();
  }, [refresh_boot]);

  if (!boot) return <div class="center dim">…</div>;
  if (boot.signedIn) {
    return <MainShell boot={boot} t={t} language={language} save_settings_patch={save_settings_patch} refresh_boot={refresh_boot} />;
  }
  return <SignInScreen t={t} site={boot.site} language={language} change_language={change_language} on_done={on_done} />;
}
