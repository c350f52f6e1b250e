import preact from "@preact/preset-vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [preact()],
  // The development address of the desktop program's development build.
  server: { host: "localhost", port: 1430, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The desktop program embeds every built file; a source map would only
    // make the program larger.
    sourcemap: false,
    // One bundle for a program that loads it from its own files, never over
    // a network: its size costs no download.
    chunkSizeWarningLimit: 1024,
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
