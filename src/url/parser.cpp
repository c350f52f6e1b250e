// The URL standard's basic parser: one pass over the cleaned input, state by
// state, building the address.

#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "url/path_segments.hpp"
#include "url/url.hpp"

namespace tarnix::url {

namespace {

std::unexpected<Error> invalid(std::string_view problem) {
  return fail("Invalid URL: " + std::string(problem));
}

// Below zero, so it cannot equal a byte, which at() returns as 0 to 255.
constexpr int eof = -1;

// The parser reads characters as int, with eof below every byte.
bool is_alpha(int c) {
  // The range test comes first because casting eof to char would turn it into an ordinary byte
  // value. lower() has no such test, so its callers must already have ruled eof out.
  return c >= 0 && base::is_ascii_letter(static_cast<char>(c));
}
bool is_digit(int c) {
  return c >= 0 && base::is_ascii_digit(static_cast<char>(c));
}
char lower(int c) {
  return base::ascii_lower(static_cast<char>(c));
}
// Takes unsigned char on purpose: where char is signed, a byte of 0x80 or more would be negative
// and would pass the comparison, so callers cast first.
bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

// A state either uses up the current character or, when it only picks a successor, steps p_ back
// so that the successor sees the same character again. Changing a transition means checking which
// of the two it does.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
std::string clean_input(std::string_view input) {
  // Trimming takes the wider set, while the loop below drops just three characters from the
  // middle. An inner space therefore survives for the states to encode or reject.
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) {
    input.remove_suffix(1);
  }
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Holds the state of one parse. run() moves url_ out at the end, so a Parser serves a single call.
// The base is borrowed, may be null, and must outlive run().
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Walks input_ with p_ and fills url_ as parts are recognised. buffer collects the part being
  // read, and a state that finishes with it clears it for the next, except where a drive letter is
  // handed on to the path state.
  Result<Url> run() {
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const Url* base = base_;

    // There is no end test here because the states must also see eof, which is where the last part
    // is stored. The test stands after the switch.
    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case State::scheme_start:
          if (is_alpha(c)) {
            buffer += lower(c);
            state = State::scheme;
          } else {
            state = State::no_scheme;
            --p_;
          }
          break;

        case State::scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += lower(c);
          } else if (c == ':') {
            url_.scheme = std::move(buffer);
            // A moved-from string has unspecified contents, so it is cleared before another state
            // appends to it.
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::file;
            } else if (url_.is_special() && base != nullptr && base->scheme == url_.scheme) {
              state = State::special_relative_or_authority;
            } else if (url_.is_special()) {
              state = State::special_authority_slashes;
            } else if (at(p_ + 1) == '/') {
              state = State::path_or_authority;
              ++p_;
            } else {
              // Engages the optional even if nothing follows, so "foo:" ends with an empty opaque
              // path rather than none.
              url_.opaque_path.emplace();
              state = State::opaque_path;
            }
          } else {
            // The text so far was no scheme, as when "img/a" meets its slash. Nothing has been
            // written to url_ yet, so rereading from the start loses nothing.
            buffer.clear();
            state = State::no_scheme;
            p_ = -1;  // start over from the first character
          }
          break;

        case State::no_scheme:
          if (base == nullptr) {
            return invalid("no scheme (an absolute address starts with one, such as https:)");
          }
          if (base->has_opaque_path() && c != '#') {
            return invalid("a relative address cannot be resolved against \"" + base->scheme +
                           ":\" addresses");
          }
          // The check above leaves just "#" here. It is used up by this turn, so p_ does not step
          // back and the fragment starts after it.
          if (base->has_opaque_path()) {
            url_.scheme = base->scheme;
            url_.opaque_path = base->opaque_path;
            url_.query = base->query;
            url_.fragment.emplace();
            state = State::fragment;
          } else if (base->scheme != "file") {
            state = State::relative;
            --p_;
          } else {
            state = State::file;
            --p_;
          }
          break;

        case State::special_relative_or_authority:
          if (c == '/' && at(p_ + 1) == '/') {
            state = State::special_authority_ignore_slashes;
            ++p_;
          } else {
            state = State::relative;
            --p_;
          }
          break;

        case State::path_or_authority:
          if (c == '/') {
            state = State::authority;
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::relative:
          // base is not null here: no_scheme rejects a null base, and the scheme state tests for
          // one. The scheme is copied first because the is_special() test below concerns url_.
          url_.scheme = base->scheme;
          if (c == '/') {
            state = State::relative_slash;
          } else if (url_.is_special() && c == '\\') {
            state = State::relative_slash;
          } else {
            // Takes over everything but the fragment, then drops what the reference replaces. With
            // base path a/b and query q, an empty reference keeps both, "?x" replaces the query,
            // and "c" clears the query and gives a/c.
            url_.username = base->username;
            url_.password = base->password;
            url_.host = base->host;
            url_.port = base->port;
            url_.path = base->path;
            url_.query = base->query;
            if (c == '?') {
              url_.query.emplace();
              state = State::query;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::fragment;
            } else if (c != eof) {
              url_.query.reset();
              shorten_path(url_);
              state = State::path;
              --p_;
            }
          }
          break;

        case State::relative_slash:
          if (url_.is_special() && (c == '/' || c == '\\')) {
            state = State::special_authority_ignore_slashes;
          } else if (c == '/') {
            state = State::authority;
          } else {
            // A single slash keeps the base's authority but not its path, so "/x" starts from an
            // empty path.
            url_.username = base->username;
            url_.password = base->password;
            url_.host = base->host;
            url_.port = base->port;
            state = State::path;
            --p_;
          }
          break;

        case State::special_authority_slashes:
          if (c == '/' && at(p_ + 1) == '/') {
            state = State::special_authority_ignore_slashes;
            ++p_;
          } else {
            state = State::special_authority_ignore_slashes;
            --p_;
          }
          break;

        case State::special_authority_ignore_slashes:
          if (c != '/' && c != '\\') {
            state = State::authority;
            --p_;
          }
          break;

        case State::authority:
          if (c == '@') {
            // An earlier "@" turned out to belong to the user information, so it is put back in
            // encoded form. For "a@b@c" the second "@" makes the buffer "%40b", the user name
            // becomes "a%40b", and c is left for the host. The userinfo set leaves "%" alone, so
            // this is not encoded twice.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char ch : buffer) {
              // Only the first ":" separates name from password; later ones are encoded into the
              // password. The flag outlives this loop, so text after a further "@" still goes to
              // the password.
              if (ch == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              percent_encode_append(password_token_seen ? url_.password : url_.username,
                                    std::string_view(&ch, 1), EncodeSet::userinfo);
            }
            buffer.clear();
          } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                     (url_.is_special() && c == '\\')) {
            // buffer holds the text since the last "@", so an empty one means that no host follows
            // it.
            if (at_sign_seen && buffer.empty()) {
              return invalid("there is a user name or password but no host after \"@\"");
            }
            p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::host:
          // Colons inside brackets belong to an IPv6 address: in "[::1]:80" just the last one
          // starts the port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return invalid("the host is missing before the port");
            url_.host = TRY(parse_host(buffer, url_.is_special() ? Opaque::No : Opaque::Yes));
            buffer.clear();
            state = State::port;
          } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                     (url_.is_special() && c == '\\')) {
            --p_;
            if (url_.is_special() && buffer.empty()) return invalid("the host is missing");
            url_.host = TRY(parse_host(buffer, url_.is_special() ? Opaque::No : Opaque::Yes));
            buffer.clear();
            state = State::path_start;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case State::port:
          if (is_digit(c)) {
            buffer += static_cast<char>(c);
          } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                     (url_.is_special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Tested after each digit, so port never exceeds 655359 and cannot overflow
                // however long the digits run. Leading zeros are harmless: "0080" gives 80.
                if (port > 65535) {
                  return invalid("the port " + buffer + " is out of range (0 to 65535)");
                }
              }
              auto value = static_cast<std::uint16_t>(port);
              // A default port is stored as no port, so an address that spells it out equals one
              // that omits it. An empty port, as in "h:/", skips this block and leaves the port
              // unset.
              if (default_port(url_.scheme) == value) {
                url_.port.reset();
              } else {
                url_.port = value;
              }
              buffer.clear();
            }
            state = State::path_start;
            --p_;
          } else {
            return invalid("the port is not a number");
          }
          break;

        case State::file:
          // Set here as well because no_scheme can lead here without a scheme having been read.
          url_.scheme = "file";
          url_.host = Host{};
          if (c == '/' || c == '\\') {
            state = State::file_slash;
          } else if (base != nullptr && base->scheme == "file") {
            url_.host = base->host;
            url_.path = base->path;
            url_.query = base->query;
            if (c == '?') {
              url_.query.emplace();
              state = State::query;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::fragment;
            } else if (c != eof) {
              url_.query.reset();
              // A reference such as "C|/x" names its own drive, so the base's path is dropped
              // whole instead of losing just its last segment. The base's host stays.
              if (!starts_with_windows_drive_letter(remaining_from(p_))) {
                shorten_path(url_);
              } else {
                url_.path.clear();
              }
              state = State::path;
              --p_;
            }
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::file_slash:
          if (c == '/' || c == '\\') {
            state = State::file_host;
          } else {
            if (base != nullptr && base->scheme == "file") {
              url_.host = base->host;
              if (!starts_with_windows_drive_letter(remaining_from(p_)) && !base->path.empty() &&
                  is_normalized_windows_drive_letter(base->path[0])) {
                url_.path.push_back(base->path[0]);
              }
            }
            state = State::path;
            --p_;
          }
          break;

        case State::file_host:
          if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            // buffer is deliberately not cleared: the path state resumes at the delimiter and
            // stores the drive letter as a finished segment.
            if (is_windows_drive_letter(buffer)) {
              // "file://C:/x": the drive letter is the first path segment, not a host.
              state = State::path;
            } else if (buffer.empty()) {
              url_.host = Host{};
              state = State::path_start;
            } else {
              Host host = TRY(parse_host(buffer, Opaque::No));
              if (host.kind == HostKind::domain && host.name == "localhost") host = Host{};
              url_.host = std::move(host);
              buffer.clear();
              state = State::path_start;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::path_start:
          if (url_.is_special()) {
            state = State::path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          } else if (c != eof) {
            state = State::path;
            if (c != '/') --p_;
          }
          break;

        case State::path: {
          const bool slash = c == '/' || (url_.is_special() && c == '\\');
          if (c == eof || slash || c == '?' || c == '#') {
            // Dot segments are recognised at their end. One that closes the path leaves an empty
            // segment, which keeps the trailing slash: "/a/b/.." gives "/a/", while "/a/b/../c"
            // gives "/a/c".
            if (is_double_dot(buffer)) {
              shorten_path(url_);
              if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.path.emplace_back();
            } else if (!is_single_dot(buffer)) {
              if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) {
                buffer[1] = ':';
              }
              url_.path.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query.emplace();
              state = State::query;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::fragment;
            }
          } else {
            char ch = static_cast<char>(c);
            // Encoding on the way in leaves "%" and "|" as they are, so the tests above still
            // recognise "%2e" and "C|".
            percent_encode_append(buffer, std::string_view(&ch, 1), EncodeSet::path);
          }
          break;
        }

        case State::opaque_path:
          if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          } else if (c == ' ') {
            // The c0_control set leaves spaces raw, so the one right before "?" or "#" is encoded
            // by hand. With two spaces before "?", the first stays and the second becomes "%20".
            int next = at(p_ + 1);
            *url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
          } else if (c != eof) {
            char ch = static_cast<char>(c);
            percent_encode_append(*url_.opaque_path, std::string_view(&ch, 1),
                                  EncodeSet::c0_control);
          }
          break;

        case State::query:
          if (c == '#' || c == eof) {
            percent_encode_append(*url_.query, buffer,
                                  url_.is_special() ? EncodeSet::special_query : EncodeSet::query);
            buffer.clear();
            if (c == '#') {
              url_.fragment.emplace();
              state = State::fragment;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::fragment:
          if (c != eof) {
            char ch = static_cast<char>(c);
            percent_encode_append(*url_.fragment, std::string_view(&ch, 1), EncodeSet::fragment);
          }
          break;
      }
      if (p_ >= size()) break;
    }
    return std::move(url_);
  }

 private:
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  int at(std::ptrdiff_t i) const {
    // The cast keeps bytes of 0x80 and above positive; as signed chars they would be negative, and
    // 0xFF would equal eof.
    return i >= 0 && i < size() ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                                : eof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? std::string_view(input_).substr(static_cast<std::size_t>(i))
                                : std::string_view();
  }

  std::string input_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;  // may step back before the start; the loop moves it on
};

}  // namespace

Result<Url> parse(std::string_view input, const Url* base) {
  // Checked before cleaning, because removing a tab or line break could join the halves of a
  // broken sequence into a valid one.
  if (!base::is_valid_utf8(input)) return invalid("the text is not valid UTF-8");
  return Parser(clean_input(input), base).run();
}

}  // namespace tarnix::url
