import { describe, expect, it } from "vitest";
import { boot, browser_suite, default_fixture, type App } from "./harness";

const suite = browser_suite();
let app: App;

async function open_signed_out(): Promise<App> {
  const fixture = default_fixture();
  fixture.replies.bootstrap = [{ value: boot({ signedIn: false }) }, { value: boot() }];
  fixture.replies.sign_in = { value: { code: "WXYZ-2345", url: "https://tarnix.example/device" } };
  fixture.replies.sign_in_cancel = { value: null };
  return suite.open(fixture);
}

describe("sign-in", () => {
  it("shows the code, and once approved the main window", async () => {
    app = await open_signed_out();
    const page = app.page;
    await page.getByRole("button", { name: "Sign in with Tarnix" }).click();
    await expect.poll(() => page.locator(".device-code").textContent()).toBe("WXYZ-2345");
    await expect.poll(() => page.getByText("Check that the browser shows this code:").count()).toBe(1);
    await page.getByRole("button", { name: "Open the page again" }).click();
    expect(await app.sent("open_url")).toEqual([{ url: "https://tarnix.example/device" }]);
    await app.emit("signin", { status: "approved", account: { name: "ann", email: "", organization: "" } });
    await page.getByRole("heading", { name: "What shall we build?" }).waitFor();
    expect(await app.sent("bootstrap")).toHaveLength(2);
  });

  it("says when the request was denied or expired, and offers sign-in again", async () => {
    app = await open_signed_out();
    const page = app.page;
    const sign_in = page.getByRole("button", { name: "Sign in with Tarnix" });
    for (const [status, text] of [
      ["denied", "You cancelled the request in the browser."],
      ["expired", "The request expired. Try again."],
    ] as const) {
      await sign_in.click();
      await page.locator(".device-code").waitFor();
      await app.emit("signin", { status });
      await page.getByText(text).waitFor();
      await sign_in.waitFor();
    }
    // Cancel goes back to the start at once; French is one click away.
    await sign_in.click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await sign_in.waitFor();
    expect(await app.sent("sign_in_cancel")).toHaveLength(1);
    await page.getByRole("button", { name: "Français" }).click();
    expect(await app.sent("save_settings")).toEqual([{ patch: { language: "fr" } }]);
  });

  it("a double click makes one sign_in call", async () => {
    app = await open_signed_out();
    await app.hold("sign_in");
    const button = app.page.getByRole("button", { name: "Sign in with Tarnix" });
    await button.click();
    await button.click({ force: true });
    await app.release("sign_in", { ok: true, value: { code: "C", url: "https://tarnix.example/d" } });
    await app.page.locator(".device-code").waitFor();
    expect(await app.sent("sign_in")).toHaveLength(1);
  });

  it("an outcome that comes before the reply of sign_in leaves no request waiting", async () => {
    app = await open_signed_out();
    await app.hold("sign_in");
    await app.page.getByRole("button", { name: "Sign in with Tarnix" }).click();
    await app.emit("signin", { status: "expired" });
    await app.release("sign_in", { ok: true, value: { code: "LATE", url: "https://tarnix.example/d" } });
    await app.page.getByText("The request expired. Try again.").waitFor();
    await app.page.getByRole("button", { name: "Sign in with Tarnix" }).waitFor();
    expect(await app.page.locator(".device-code").count()).toBe(0);
  });

  it("a failed sign_in shows its text", async () => {
    app = await open_signed_out();
    await app.reply("sign_in", { error: "Could not reach Tarnix. Check your internet connection." });
    await app.page.getByRole("button", { name: "Sign in with Tarnix" }).click();
    await app.page.getByText("Could not reach Tarnix. Check your internet connection.").waitFor();
  });
});
