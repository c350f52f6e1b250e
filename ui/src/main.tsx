import "@fontsource-variable/inter";
import "@fontsource/dm-serif-display";
import "@fontsource-variable/jetbrains-mono";
import "@xterm/xterm/css/xterm.css";
import "./styles.css";
import { render } from "preact";
import { AppRoot } from "./AppRoot";

const root = document.getElementById("root");
if (root) {
  render(<AppRoot />, root);
}
