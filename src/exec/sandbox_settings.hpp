#pragma once
// The prepared sandbox of a project. Its contents belong to the sandbox
// preparation; here it is only passed along, and a command that asks for it
// is refused until the sandbox exists.

namespace tarnix::exec {

struct SandboxSettings;

}  // namespace tarnix::exec
