/*
 * Converts an account between JSON and its struct, with one reader and two writers that emit the
 * same three keys, as streamed text or as an in-memory value.
 */
#include "session/account.hpp"

#include "json/fields.hpp"

namespace tarnix::session {

Result<Account> read_account_record(const json::Node& node) {
  Account account;
  // Without an organization the field stays empty, and both writers then emit "" under its key
  // instead of dropping it.
  TRY(json::read_record(node, "struct Account", json::required_field("name", account.name),
                        json::required_field("email", account.email),
                        json::optional_field("organization", account.organization)));
  return account;
}

void write_account(json::Writer& w, const Account& account) {
  w.begin_object()
      .key("name")
      .string(account.name)
      .key("email")
      .string(account.email)
      .key("organization")
      .string(account.organization)
      .end_object();
}

nlohmann::json account_to_json(const Account& account) {
  return nlohmann::json{
      {"name", account.name}, {"email", account.email}, {"organization", account.organization}};
}

}  // namespace tarnix::session
