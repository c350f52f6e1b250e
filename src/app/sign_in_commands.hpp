#pragma once
// Device sign-in and sign-out: `sign_in` (a task) asks the service for a
// code and an address, opens the address in the browser and leaves a
// polling task running that reports the outcome with the `signin` event;
// `sign_out` stops the running turns, deletes the key and forgets the
// account. (`sign_in_cancel` only triggers the slot's signal.)

#include "app/dispatcher.hpp"

namespace tarnix::app {

// The handlers of the command table's rows of the same names. `sign_in`
// opens the address through the services' shell; its poll runs among the
// services' sign-in polls and waits by the services' clock.
namespace handlers {
Answer sign_in(CommandContext& c);
Answer sign_out(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
