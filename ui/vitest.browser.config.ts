import { defineConfig } from "vitest/config";

// The browser flows: the production build in chromium against the stand-in
// native side. Run after `vite build`.
export default defineConfig({
  test: {
    include: ["browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 20_000,
    hookTimeout: 30_000,
    maxWorkers: 4,
  },
});
