#pragma once
// The account's usage and model list from the model service, and the model
// limits looked up in the list that `models` kept.

#include <string_view>

#include "api/sign_in.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

namespace tarnix::app {

// The limits of the first kept model entry whose `id` is `model_id`; both
// unknown when there is none or the model-list lock is poisoned. Safe from
// any thread.
api::ModelLimits write_model_limits(App& app, std::string_view model_id);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer usage(CommandContext& c);
Answer models(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
