#pragma once
// A small saved session for the session store's tests.

#include <cstdint>
#include <string>
#include <utility>

#include "session/session_store.hpp"

namespace tarnix::testing {

inline session::Session sample(std::string id, std::uint64_t updated) {
  session::Session s;
  s.id = std::move(id);
  s.title = "title " + s.id;
  s.project = "/p";
  s.updated = updated;
  s.messages.push_back({"user", "hi", {}, std::nullopt});
  s.transcript.push_back(session::item::User{"hi", {}});
  return s;
}

}  // namespace tarnix::testing
