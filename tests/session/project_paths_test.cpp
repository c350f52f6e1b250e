/*
 * Checks two name classifiers, one for files that may hold secrets and one for protected project
 * files, each with a table of matches and a table of near misses.
 */
#include "session/project_paths.hpp"

#include <gtest/gtest.h>

namespace session = tarnix::session;

TEST(FileNames, SecretNames) {
  for (const char* text :
       {".env", ".env.local", "prod.env", "server.pem", "id_rsa.pub", "config/credentials",
        "CREDENTIALS.JSON", "a/b/.NPMRC", "vault.kdbx", "id_ed25519", "cert.P12"}) {
    EXPECT_TRUE(session::is_secret_file_name(text)) << text;
  }
  // A `credentials` folder does not make the files inside it secret.
  for (const char* text : {".env.example", "keys.sample", ".envrc", "id_dsa", "secrets.yaml",
                           "prod.env.template", "config/", "", "credentials/readme.md"}) {
    EXPECT_FALSE(session::is_secret_file_name(text)) << text;
  }
}

TEST(FileNames, ProtectedProjectFiles) {
  for (const char* text : {".mcp.json", ".git/config", "src/.vscode/settings.json",
                           ".tarnix/hooks.json", ".husky/pre-commit", ".GIT/HEAD", ".MCP.json"}) {
    EXPECT_TRUE(session::is_protected_project_file(text)) << text;
  }
  // `.mcp.json` counts at the project root but not in a subfolder, unlike `.vscode`, which matches
  // under `src`.
  for (const char* text :
       {"sub/.mcp.json", ".github/workflows/ci.yml", ".gitignore", "git/x", ".mcp.json.bak"}) {
    EXPECT_FALSE(session::is_protected_project_file(text)) << text;
  }
}
