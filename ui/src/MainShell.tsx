import { use_shell, type MainShellProps } from "./use_shell";

// Stand-in for the main window, which comes later: it already runs the
// window's state, loads and event subscriptions.
export function MainShell(props: MainShellProps) {
  use_shell(props);
  return <div class="main-shell" />;
}
