// Who is signed in, the balance and the use of the last 30 days, the billing
// and key pages, and sign-out.

import { useCallback, useEffect, useState } from "preact/hooks";
import type { Account } from "../contract";
import { format_money } from "../format";
import { label, type Translator } from "../i18n/translate";
import { invoke } from "../ipc";
import { open_link } from "../open_link";
import { rejection_text } from "../shell";
import { use_open_flag } from "./dialog_support";
import { Modal } from "./Modal";

interface Usage {
  wallet?: { available_usd?: number; reserved_usd?: number };
  charged_usd?: number;
  requests?: number;
  by_model?: { model: string; requests: number; charge_micro: number | string }[];
}

interface AccountDialogProps {
  t: Translator;
  site: string;
  account: Account | null;
  close(): void;
  sign_out(): void;
}

function money(value: unknown): string {
  return format_money(Number(value ?? 0));
}

export function AccountDialog({ t, site, account, close, sign_out }: AccountDialogProps) {
  const [usage, set_usage] = useState<Usage | null>(null);
  const [error, set_error] = useState("");
  const open = use_open_flag();

  const load_usage = useCallback(async () => {
    set_error("");
    try {
      const reply = await invoke<Usage>("usage", { days: 30 });
      if (open.current) set_usage(reply);
    } catch (failure) {
      if (open.current) set_error(rejection_text(failure));
    }
  }, [open]);

  useEffect(() => {
    void load_usage();
    const again = (): void => void load_usage();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [load_usage]);

  const wallet = usage?.wallet ?? {};
  const reserved = Number(wallet.reserved_usd ?? 0);
  const by_model = usage?.by_model ?? [];
  return (
    <Modal title={t("account")} close={close} t={t}>
      {account && (
        <p>
          <b>{account.name}</b> · {account.email}
          <br />
          <span class="dim">{account.organization}</span>
        </p>
      )}
      {error && <div class="notice warn">{error}</div>}
      {usage && (
        <>
          <div class="stats">
            <div>
              <div class="dim">{t("balance")}</div>
              <div class="figure">{money(wallet.available_usd)}</div>
              {reserved > 0 && (
                <div class="small dim">
                  {label(t, "reserved")}
                  {format_money(reserved)}
                </div>
              )}
            </div>
            <div>
              <div class="dim">{t("spent_30")}</div>
              <div class="figure">{money(usage.charged_usd)}</div>
            </div>
            <div>
              <div class="dim">{t("requests_30")}</div>
              <div class="figure">{String(usage.requests ?? 0)}</div>
            </div>
          </div>
          {by_model.length > 0 && (
            <table>
              <caption>{t("by_model")}</caption>
              <tbody>
                {by_model.map((row, i) => (
                  <tr key={i}>
                    <td class="mono">{row.model}</td>
                    <td>{row.requests}</td>
                    <td>{format_money(Number(row.charge_micro) / 1_000_000)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      <div class="row">
        <button type="button" class="btn primary" onClick={() => open_link(`${site}/app/billing`)}>
          {t("buy")}
        </button>
        <button type="button" class="btn" onClick={() => void load_usage()}>
          {t("refresh")}
        </button>
        <button type="button" class="btn ghost" onClick={() => open_link(`${site}/app/keys`)}>
          {t("keys_page")}
        </button>
      </div>
      <p class="small dim">{t("buy_note")}</p>
      <hr />
      <button type="button" class="btn danger" onClick={sign_out}>
        {t("signout")}
      </button>
      <p class="small dim">{t("signout_note")}</p>
    </Modal>
  );
}
