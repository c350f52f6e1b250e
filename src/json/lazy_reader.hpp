#pragma once
// Reading a JSON document only as far as its reader needs: objects and arrays
// are walked member by member, and a value that is not wanted is passed over
// without being built. The whole text is still checked by the rules of
// parse() (node.hpp), so a document that parse() refuses fails here too, and
// what was read is to be used only once finish() says the document is whole.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/parser.hpp"

namespace tarnix::json {

class LazyReader {
 public:
  explicit LazyReader(std::string_view text);

  // Enters the object (or array) that comes next. False, with nothing read,
  // when the next value is something else or at a fault.
  bool enter_object();
  bool enter_array();

  // The next member of the object entered last, with its key decoded (valid
  // until the next call); its value must be read before the next call. False
  // past the object's end, which it reads, and at a fault.
  bool next_member(std::string_view& key);

  // Whether another element of the array entered last follows; false past
  // the array's end, which it reads, and at a fault.
  bool next_item();

  // Passes over what is left of the object or array entered last, and its end.
  bool leave();

  // Passes over the next value, checking it; `text` gets its text.
  bool skip(std::string_view* text = nullptr);

  // Whether the document was read to its end without a fault, with nothing
  // but white space after it.
  bool finish();

  // The value of a string token that a skip gave: its inside when it holds no
  // escape, else its decoded text in `buffer`.
  static std::string_view string_value(std::string_view token, std::string& buffer);

 private:
  bool open(char bracket, bool object);
  bool close();

  detail::Parser parser_;
  std::string key_;
  // Per open container, from the outermost: whether it is an object.
  std::uint8_t objects_[kMaxDepth + 1];  // set as each one opens
  bool first_ = false;                   // the container entered last has shown no element yet
};

}  // namespace tarnix::json
