import { useEffect, useRef, useState } from "preact/hooks";
import type { SigninEvent } from "./contract";
import { subscribe } from "./events";
import { signin_note_text, type Language, type Translator } from "./i18n/translate";
import { invoke } from "./ipc";
import { open_link } from "./open_link";
import { rejection_text } from "./shell";
import { Logo } from "./view/Logo";

export interface SignInScreenProps {
  t: Translator;
  site: string;
  language: Language;
  change_language(language: Language): void;
  /** Called once the sign-in has succeeded. */
  on_done(): void;
}

interface Pending {
  code: string;
  url: string;
}

/** The device-code sign-in: shows the code to check, learns the outcome
 *  from the `signin` event. */
export function SignInScreen({ t, site, language, change_language, on_done }: SignInScreenProps) {
  const [pending, set_pending] = useState<Pending | null>(null);
  const [message, set_message] = useState("");
  const [busy, set_busy] = useState(false);
  const busy_now = useRef(false);
  // Each attempt has a number; an outcome that arrives before the reply of
  // its `sign_in` call makes that late reply stale, so the screen never
  // waits for an approval that has already been decided.
  const attempt = useRef(0);
  const finished = useRef(0);
  // One subscription for as long as the screen is shown, reading the
  // translator of the moment, so that no outcome is lost on a language change.
  const latest = useRef({ t, on_done });
  latest.current = { t, on_done };

  useEffect(
    () =>
      subscribe("signin", (payload) => {
        const event = (payload ?? {}) as Partial<SigninEvent> & { message?: unknown };
        finished.current = attempt.current;
        set_pending(null);
        const now = latest.current;
        if (event.status === "approved") now.on_done();
        else if (event.status === "denied") set_message(now.t("signin_denied"));
        else if (event.status === "expired") set_message(now.t("signin_expired"));
        else set_message(typeof event.message === "string" && event.message ? event.message : String(event.status));
      }),
    [],
  );

  const start = async (): Promise<void> => {
    if (busy_now.current) return;
    busy_now.current = true;
    set_busy(true);
    set_message("");
    const mine = ++attempt.current;
    try {
      const reply = await invoke<Pending>("sign_in");
      if (finished.current < mine) set_pending({ code: String(reply.code), url: String(reply.url) });
    } catch (error) {
      set_message(rejection_text(error));
    } finally {
      busy_now.current = false;
      set_busy(false);
    }
  };

  const cancel = (): void => {
    invoke("sign_in_cancel").catch(() => {});
    finished.current = attempt.current;
    set_pending(null);
  };

  return (
    <div class="signin">
      <div class="card">
        <Logo size={56} />
        <h1>Tarnix Desktop</h1>
        <p class="dim">{t("tagline")}</p>
        {pending ? (
          <>
            <p>{t("signin_wait")}</p>
            <p>{t("signin_code")}</p>
            <div
              class="device-code"
              onClick={(event) => {
                const range = document.createRange();
                range.selectNodeContents(event.currentTarget);
                const selection = window.getSelection();
                selection?.removeAllRanges();
                selection?.addRange(range);
              }}
            >
              {pending.code}
            </div>
            <div class="center-row row">
              <button type="button" class="btn" onClick={() => open_link(pending.url)}>
                {t("signin_reopen")}
              </button>
              <button type="button" class="btn ghost" onClick={cancel}>
                {t("cancel")}
              </button>
            </div>
          </>
        ) : (
          <div class="center-row row">
            <button type="button" class="btn lg primary" disabled={busy} onClick={() => void start()}>
              {t("signin")}
            </button>
            <button type="button" class="btn ghost" onClick={() => open_link(`${site}/register`)}>
              {t("create_account")}
            </button>
          </div>
        )}
        {message && <div class="notice warn">{message}</div>}
        <p class="small dim">{signin_note_text(t, site)}</p>
        <button
          type="button"
          class="btn sm ghost"
          onClick={() => change_language(language === "fr" ? "en" : "fr")}
        >
          {language === "fr" ? "English" : "Français"}
        </button>
      </div>
    </div>
  );
}
