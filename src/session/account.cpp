#include "session/account.hpp"

#include <fmt/format.h>

#include "json/record.hpp"

namespace tarnix::session {

namespace {

Result<Account> read_account_array(const json::Node& node) {
  const auto n = node.items.size();
  if (n < 2) {
    return fail(json::error_at(fmt::format("invalid length {}, expected at least 2 elements", n),
                               node.pos));
  }
  if (n > 3) {
    return fail(
        json::error_at(fmt::format("invalid length {}, expected at most 3 elements", n), node.pos));
  }
  Account account;
  auto name = json::read_string(node.items[0]);
  if (!name) return fail(name.error());
  auto email = json::read_string(node.items[1]);
  if (!email) return fail(email.error());
  account.name = std::move(*name);
  account.email = std::move(*email);
  if (n == 3) {
    auto org = json::read_string(node.items[2]);
    if (!org) return fail(org.error());
    account.organization = std::move(*org);
  }
  return account;
}

}  // namespace

Result<Account> read_account_record(const json::Node& node) {
  if (node.kind == json::Kind::Array) return read_account_array(node);
  auto fields = json::Fields::of(node, "struct Account");
  if (!fields) return fail(fields.error());

  Account account;
  auto name = fields->required("name");
  if (!name) return fail(name.error());
  auto name_text = json::read_string(**name);
  if (!name_text) return fail(name_text.error());
  account.name = std::move(*name_text);

  auto email = fields->required("email");
  if (!email) return fail(email.error());
  auto email_text = json::read_string(**email);
  if (!email_text) return fail(email_text.error());
  account.email = std::move(*email_text);

  auto org = fields->optional("organization");
  if (!org) return fail(org.error());
  if (*org != nullptr) {
    auto org_text = json::read_string(**org);
    if (!org_text) return fail(org_text.error());
    account.organization = std::move(*org_text);
  }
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
