import type { Browser } from "playwright-core";

export function fake_native_source(): Promise<string>;
export function serve_dist(): Promise<{ url: string; close(): Promise<void> }>;
export function launch_chromium(): Promise<Browser>;
