// Feeds an arbitrary event stream to the parser of streamed chat answers, in
// one piece and cut in two at a place the first byte chooses. Where the
// stream is cut must change nothing: the same pieces of text reach the
// output, in the same order, and the same reply or error comes out. (Only
// an end mark before the cut may: the lines after it in the same piece are
// still decoded, later pieces are not read.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/chat.hpp"
#include "fuzz/fuzz_check.hpp"

using tarnix::fuzz::check;
namespace api = tarnix::api;

namespace {

struct Outcome {
  std::string text;
  std::string thinking;
  std::optional<api::ApiError> error;
  std::optional<api::ModelReply> reply;
  bool ended_early = false;  // the end mark came before the last piece
};

Outcome parse(const std::vector<std::string_view>& chunks) {
  Outcome out;
  api::StreamState state;
  const api::OutputSink sink = [&](api::OutputKind kind, std::string_view piece) {
    check(!piece.empty(), "an empty output piece");
    (kind == api::OutputKind::text ? out.text : out.thinking).append(piece);
  };
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    out.error = api::parse_stream_chunk(state, chunks[i], sink);
    if (out.error) break;
    if (state.done) {
      out.ended_early = i + 1 < chunks.size();
      break;
    }
  }
  if (!out.error) {
    auto closed = api::close_model_reply(state);
    if (closed) {
      out.reply = std::move(*closed);
    } else {
      out.error = closed.error();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = stream.size() * data[0] / 256;
  const Outcome whole = parse({stream});
  const Outcome split = parse({stream.substr(0, cut), stream.substr(cut)});
  if (split.ended_early) return 0;
  check(whole.text == split.text, "the answer text depends on the cut");
  check(whole.thinking == split.thinking, "the reasoning text depends on the cut");
  check(whole.error == split.error, "the error depends on the cut");
  check(whole.reply == split.reply, "the reply depends on the cut");
  return 0;
}
