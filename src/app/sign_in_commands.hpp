#pragma once
// Device sign-in and sign-out: `sign_in` (a task) asks the service for a
// code and an address, opens the address in the browser and leaves a
// polling task running that reports the outcome with the `signin` event;
// `sign_out` stops the running turns, deletes the key and forgets the
// account. (`sign_in_cancel` only triggers the slot's signal.)

#include <memory>

#include "api/connection.hpp"
#include "app/dispatcher.hpp"
#include "app/shell_actions.hpp"

namespace tarnix::app {

struct SignInOptions {
  std::shared_ptr<ShellActions> shell;   // none: the address cannot be opened
  std::shared_ptr<api::ApiClock> clock;  // none: the system's steady clock
};

// Puts `sign_in` and `sign_out` into `table`, replacing entries of the same
// names. The polling tasks belong to the handlers: when the last copy of
// the table's handlers goes, every poll still waiting is stopped and joined,
// so the App and event sink they use must outlive the handler table.
void add_sign_in_handlers(HandlerTable& table, SignInOptions options = {});

}  // namespace tarnix::app
