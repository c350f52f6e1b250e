// The end of a run to completion that both systems share.

#include "platform/process.hpp"

namespace tarnix::platform {

Result<Completed> finish_run(Child& child, Completed done,
                             std::chrono::steady_clock::time_point deadline,
                             const CancelToken& cancel) {
  if (!done.cancelled && !done.timed_out) {
    const WaitResult w = TRY(child.wait_for(deadline - std::chrono::steady_clock::now(), &cancel));
    done.status = w.status;
    done.timed_out = w.end == WaitEnd::timed_out;
    done.cancelled = w.end == WaitEnd::cancelled;
  }
  if (done.cancelled || done.timed_out) child.kill_tree();
  return done;
}

}  // namespace tarnix::platform
