// The bar that offers a newer version and installs it through the shell's
// updater, then restarts the program.

import { useEffect, useRef, useState } from "preact/hooks";
import type { Translator } from "../i18n/translate";
import { invoke } from "../ipc";
import { rejection_text } from "../shell";

interface Update {
  rid?: number;
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

export function UpdateBanner({ t }: { t: Translator }) {
  const [update, set_update] = useState<Update | null>(null);
  const [installing, set_installing] = useState(false);
  const [error, set_error] = useState("");
  // An update that is installed already is not downloaded again when only
  // the restart failed: the next press restarts.
  const installed = useRef(false);

  useEffect(() => {
    let live = true;
    invoke<Update | null>("plugin:updater|check", { headers: {} }).then(
      (found) => {
        if (live && found && typeof found === "object" && typeof found.version === "string") set_update(found);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!update) return null;

  const install = async (): Promise<void> => {
    set_installing(true);
    try {
      if (!installed.current) {
        await invoke("plugin:updater|download_and_install", { rid: update.rid ?? null, headers: {} });
        installed.current = true;
      }
      await invoke("plugin:process|restart");
    } catch (failure) {
      set_error(rejection_text(failure));
      set_installing(false);
    }
  };

  return (
    <div class="update" role="status">
      <span>
        {t("update_ready")} {update.version}
      </span>
      {error && <span class="warn-text">{error}</span>}
      <button type="button" class="btn sm primary" disabled={installing} onClick={() => void install()}>
        {installing ? t("working") : t("update_install")}
      </button>
      <button type="button" class="btn sm ghost" aria-label={t("close")} onClick={() => set_update(null)}>
        ×
      </button>
    </div>
  );
}
