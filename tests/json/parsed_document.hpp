#pragma once
// A document the json tests read: parsed, or an empty tree and a failed
// expectation naming the parse error.

#include <gtest/gtest.h>

#include <string_view>

#include "json/node.hpp"

namespace tarnix::json {

inline Node doc(std::string_view text) {
  auto node = parse(text);
  EXPECT_TRUE(node.has_value()) << node.error().message;
  return node.value_or(Node{});
}

}  // namespace tarnix::json
