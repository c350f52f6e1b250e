import { useEffect, useRef, useState } from "preact/hooks";
import type { BootInfo, SettingsPatch } from "./contract";
import type { Language, Translator } from "./i18n/translate";
import { Shell, type ShellState } from "./shell";

export interface MainShellProps {
  boot: BootInfo;
  t: Translator;
  /** The chosen language, "en" or "fr". */
  language: Language;
  save_settings_patch(patch: SettingsPatch): Promise<void>;
  refresh_boot(): Promise<void>;
}

/** The main window's `Shell`, made once per main window, and its state as
 *  it is now. The event subscriptions live as long as the window, so that no
 *  event is lost when the language changes; the loads run again then. */
export function use_shell(props: MainShellProps): { shell: Shell; state: ShellState } {
  const latest = useRef(props);
  latest.current = props;
  const [shell] = useState(
    () =>
      new Shell(props.boot, {
        t: () => latest.current.t,
        settings: () => latest.current.boot.settings,
        save_settings_patch: (patch) => latest.current.save_settings_patch(patch),
        refresh_boot: () => latest.current.refresh_boot(),
      }),
  );
  const [state, set_state] = useState(shell.state);
  useEffect(() => {
    const stop_listening = shell.listen(set_state);
    const stop = shell.start();
    return () => {
      stop_listening();
      stop();
    };
  }, [shell]);
  // The translator is made again only when the chosen language changes.
  const loaded_with = useRef(props.t);
  useEffect(() => {
    if (props.t === loaded_with.current) return;
    loaded_with.current = props.t;
    shell.reload();
  }, [shell, props.t]);
  return { shell, state };
}
