#pragma once
// Runs a test's body where permission checks apply as they would to a
// person's account: in a child, as an unused user when the test runs as root
// (root reads and writes every file).

#include <sys/wait.h>
#include <unistd.h>

namespace tarnix::testing {

// Whether `body` returned true in the child (false also when the child
// could not give up root).
template <class Body>
bool as_unprivileged(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tarnix::testing
