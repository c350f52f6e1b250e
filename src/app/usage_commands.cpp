#include "app/usage_commands.hpp"

#include <optional>
#include <vector>

#include "api/connection.hpp"

namespace tarnix::app {

api::ModelLimits write_model_limits(App& app, std::string_view model_id) {
  auto list = app.model_list.lock();
  if (!list) return {};
  return api::find_model_limits(nlohmann::json(**list), model_id);
}

namespace handlers {

// The service's usage reply, passed through unread.
Answer usage(CommandContext& c) {
  std::optional<int64_t> days;
  if (auto given = c.args.optional_u32("days")) days = *given;
  auto connection = api::connect_api();
  if (!connection) return reject(connection.error());
  auto reply = api::fetch_usage(*connection, days);
  if (!reply) return reject(reply.error());
  return JsonText::value(*reply);
}

// The model entries, kept for the limits of later turns. A failed call keeps
// the previous list; a poisoned lock only skips keeping.
Answer models(CommandContext& c) {
  auto connection = api::connect_api();
  if (!connection) return reject(connection.error());
  auto data = api::fetch_models(*connection);
  if (!data) return reject(data.error());
  if (auto list = c.app.model_list.lock()) {
    **list = std::vector<nlohmann::json>(data->begin(), data->end());
  }
  return JsonText::value(*data);
}

}  // namespace handlers

}  // namespace tarnix::app
