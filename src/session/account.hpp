#pragma once
// The signed-in account, as sign-in yields it and settings.json keeps it.

#include <string>

#include "base/error.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"

namespace tarnix::session {

struct Account {
  std::string name;
  std::string email;
  std::string organization;  // empty when the service sends none

  bool operator==(const Account&) const = default;
};

// Reads an object with `name` and `email` (required) and `organization`
// (optional, default empty), or an array of the values in that order with
// two or three elements. Unknown object keys are skipped; a listed key given
// twice fails.
Result<Account> read_account_record(const json::Node& node);

// Writes every key in field order into `w` (compact or pretty).
void write_account(json::Writer& w, const Account& account);

// The account as a JSON value (keys ascending).
nlohmann::json account_to_json(const Account& account);

}  // namespace tarnix::session
