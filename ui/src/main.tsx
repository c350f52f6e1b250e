import { render } from "preact";
import { AppRoot } from "./AppRoot";

const root = document.getElementById("root");
if (root) {
  render(<AppRoot />, root);
}
