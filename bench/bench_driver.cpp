// The benchmark driver: runs one of the project's operations on files the
// benchmark scripts prepared, so that a script can time it against a peer
// program. Not part of either program.
//
//   tarnix-bench search PROJECT PATTERN THREADS [i]   the search tool's text, run as the tool
//                                                    runs it on a pool of THREADS (0: the
//                                                    default size); CPU seconds on stderr
//   tarnix-bench glob PROJECT PATTERN [THREADS]      the glob tool's paths, on such a pool
//   tarnix-bench diff BEFORE AFTER                   "+added -removed"
//   tarnix-bench make-sessions DIR COUNT BYTES CALLS [answered]
//                                                    session files of about BYTES with CALLS
//                                                    tool calls each, unanswered unless asked
//   tarnix-bench load DIR ID                         the message count after the repair
//   tarnix-bench list DIR                            the number of listed sessions
//   tarnix-bench stream FILE                         content bytes, CPU seconds

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "api/chat.hpp"
#include "base/cancel.hpp"
#include "base/task_pool.hpp"
#include "session/session_store.hpp"
#include "tools/diff.hpp"
#include "tools/file_search.hpp"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The pool of a run: THREADS threads, or the default number for 0.
std::size_t pool_size(const char* threads) {
  const auto n = static_cast<std::size_t>(std::strtoul(threads, nullptr, 10));
  return n == 0 ? tarnix::TaskPool::default_workers() : n;
}

int usage() {
  std::cerr << "usage: tarnix-bench search|glob|diff|make-sessions|load|list|stream ...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace tools = tarnix::tools;
  namespace session = tarnix::session;
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "search" && argc >= 5) {
    tarnix::TaskPool pool(pool_size(argv[4]));
    const bool fold = argc > 5 && std::string(argv[5]) == "i";
    const tarnix::CancelToken cancel;
    auto result = pool.submit([&] {
                        return tools::search_files(argv[2], argv[2], argv[3], std::nullopt, fold,
                                                   cancel, &pool);
                      })
                      .get();
    std::cerr << "cpu " << cpu_seconds() << "\n";
    if (!result) {
      std::cerr << result.error().message << "\n";
      return 1;
    }
    std::cout << *result << "\n";
    return 0;
  }
  if (command == "glob" && argc >= 4) {
    tarnix::TaskPool pool(pool_size(argc > 4 ? argv[4] : "0"));
    auto paths = pool.submit([&] {
                       return tools::glob_files(argv[2], argv[2], argv[3],
                                                static_cast<std::size_t>(-1), &pool);
                     })
                     .get();
    if (!paths) {
      std::cerr << paths.error().message << "\n";
      return 1;
    }
    for (const auto& p : *paths) std::cout << p << "\n";
    return 0;
  }
  if (command == "diff" && argc >= 4) {
    const auto summary = tools::diff_text("f", slurp(argv[2]), slurp(argv[3]));
    std::cout << "+" << summary.added << " -" << summary.removed << "\n";
    return 0;
  }
  if (command == "make-sessions" && argc >= 6) {
    const long count = std::strtol(argv[3], nullptr, 10);
    const auto bytes = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10));
    const long calls = std::strtol(argv[5], nullptr, 10);
    const bool answered = argc > 6 && std::string(argv[6]) == "answered";
    for (long n = 0; n < count; ++n) {
      auto s = session::new_session("/p", "m");
      s.id = "s" + std::to_string(n);
      s.title = "session " + std::to_string(n);
      std::size_t size = 0;
      for (long c = 0; c < calls; ++c) {
        session::Message m;
        m.role = "assistant";
        session::ToolCall call;
        call.id = "call" + std::to_string(c);
        call.function.name = "read_file";
        call.function.arguments = "{\"path\":\"a.txt\"}";
        m.tool_calls.push_back(call);
        size += 80;
        s.messages.push_back(std::move(m));
        if (answered) {
          s.messages.push_back({"tool", "ok", {}, call.id});
          size += 50;
        }
      }
      const std::string filler(200, 'x');
      while (size < bytes) {
        s.messages.push_back({"user", filler, {}, std::nullopt});
        size += filler.size() + 40;
      }
      if (auto r = session::save_session(argv[2], s); !r) {
        std::cerr << r.error().message << "\n";
        return 1;
      }
    }
    return 0;
  }
  if (command == "load" && argc >= 4) {
    auto s = session::load_session(argv[2], argv[3]);
    if (!s) {
      std::cerr << s.error().message << "\n";
      return 1;
    }
    std::cout << s->messages.size() << "\n";
    return 0;
  }
  if (command == "list") {
    tarnix::TaskPool pool;
    std::cout << session::list_sessions(argv[2], &pool).size() << "\n";
    return 0;
  }
  if (command == "stream") {
    const std::string bytes = slurp(argv[2]);
    const double start = cpu_seconds();
    tarnix::api::StreamState state;
    std::size_t content = 0;
    const tarnix::api::OutputSink sink = [&](tarnix::api::OutputKind, std::string_view piece) {
      content += piece.size();
    };
    constexpr std::size_t kChunk = 16384;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      if (auto error = tarnix::api::parse_stream_chunk(
              state, std::string_view(bytes).substr(at, kChunk), sink)) {
        std::cerr << error->message << "\n";
        return 1;
      }
    }
    std::cout << bytes.size() << " " << content << " " << cpu_seconds() - start << "\n";
    return 0;
  }
  return usage();
}
