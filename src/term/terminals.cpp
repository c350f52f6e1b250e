#include "term/terminals.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/random.hpp"

namespace tarnix::term {

std::uint16_t limit_cols(std::uint16_t cols) {
  return std::clamp(cols, kMinCols, kMaxCols);
}

std::uint16_t limit_rows(std::uint16_t rows) {
  return std::clamp(rows, kMinRows, kMaxRows);
}

std::string terminal_output_payload(std::string_view id, std::optional<std::string_view> bytes) {
  nlohmann::json payload{{"id", id}, {"data", nullptr}};
  if (bytes) {
    std::string text(sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the closing NUL
    payload["data"] = std::move(text);
  }
  return payload.dump();
}

void EventGate::emit(const EmitFn& emit, std::string payload) {
  std::lock_guard<std::mutex> held(mutex_);
  if (!shut_ && emit) emit(std::move(payload));
}

void EventGate::shut() {
  std::lock_guard<std::mutex> held(mutex_);
  shut_ = true;
}

// How long one write waits for the terminal to take input before the writer
// looks whether its terminal was closed.
constexpr std::chrono::milliseconds kWriteSlice{100};

// The input of one terminal: a queue written out by a thread of its own.
class InputWriter {
 public:
  explicit InputWriter(platform::Fd fd) : fd_(std::move(fd)) {}

  Result<void> submit(std::string data) {
    std::lock_guard<std::mutex> held(mutex_);
    if (failed_) return fail(*failed_);
    queue_.push_back(std::move(data));
    wake_.notify_one();
    return {};
  }

  // Drops what is queued; the thread ends within one write slice.
  void finish() {
    std::lock_guard<std::mutex> held(mutex_);
    finished_ = true;
    queue_.clear();
    wake_.notify_one();
  }

  void run() {
    for (;;) {
      std::string data;
      {
        std::unique_lock<std::mutex> held(mutex_);
        wake_.wait(held, [&] { return finished_ || !queue_.empty(); });
        if (finished_) return;
        data = std::move(queue_.front());
        queue_.pop_front();
      }
      // In slices, so that a terminal closed while its shell takes no input
      // ends this thread: a blocked write to the terminal is not always
      // woken when the shell's side goes away.
      std::string_view rest = data;
      while (!rest.empty()) {
        auto written = fd_.write_some_until(rest, std::chrono::steady_clock::now() + kWriteSlice);
        std::lock_guard<std::mutex> held(mutex_);
        if (!written) {
          failed_ = written.error();
          queue_.clear();
          return;
        }
        if (finished_) return;
        rest.remove_prefix(*written);
      }
    }
  }

 private:
  platform::Fd fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool finished_ = false;
  std::optional<Error> failed_;
};

namespace {

// The reader thread: each read's bytes as one event until the output ends,
// then the shell's end is collected and the final event (data null) sent.
void pump_terminal_output(platform::Fd reader, std::shared_ptr<platform::PtyProcess> process,
                          std::string id, EmitFn emit, std::shared_ptr<EventGate> gate) {
  std::vector<char> buffer(kReadSize);
  for (;;) {
    auto got = process->read_output(reader, buffer);
    if (!got || *got == 0) break;
    gate->emit(emit, terminal_output_payload(id, std::string_view(buffer.data(), *got)));
  }
  process->wait();
  gate->emit(emit, terminal_output_payload(id, std::nullopt));
}

// Ends the shell of a terminal that is given up before it is in the table.
void abandon(platform::PtyProcess& process) {
  process.kill_session();
  process.wait();
}

}  // namespace

Result<std::string> open_terminal(Terminals& terminals, const std::filesystem::path& folder,
                                  std::uint16_t cols, std::uint16_t rows, EmitFn emit) {
  platform::PtyOptions options;
  options.program = platform::login_shell();
  options.working_dir = folder;
  // The front end's emulator; the desktop program's own TERM may be missing
  // or describe another terminal.
  options.env_set = {{"TERM", "xterm-256color"}};
  options.cols = limit_cols(cols);
  options.rows = limit_rows(rows);
  auto pty = TRY(platform::open_pty(options));

  auto reader = platform::duplicate_fd(pty.master);
  if (!reader) {
    abandon(*pty.process);
    return fail(reader.error());
  }
  auto writer = platform::duplicate_fd(pty.master);
  if (!writer) {
    abandon(*pty.process);
    return fail(writer.error());
  }

  std::string id;
  try {
    id = uuid_v4_hex();
    auto input = std::make_shared<InputWriter>(std::move(*writer));
    std::thread([input] { input->run(); }).detach();
    Terminal terminal{std::move(pty.master), input, pty.process};
    try {
      std::thread(pump_terminal_output, std::move(*reader), pty.process, id, std::move(emit),
                  terminals.gate)
          .detach();
    } catch (...) {
      input->finish();
      throw;
    }
    auto table = terminals.table.lock();
    if (!table) {
      input->finish();
      terminal.killer->kill_session();
      return fail(table.error());
    }
    (*table)->insert_or_assign(id, std::move(terminal));
  } catch (const std::exception& e) {
    abandon(*pty.process);
    return fail(e.what());
  }
  return id;
}

Result<void> write_terminal(Terminals& terminals, std::string_view id, std::string_view data) {
  auto table = TRY(terminals.table.lock());
  auto it = table->find(id);
  if (it == table->end()) return fail(std::string(kTerminalClosed));
  return it->second.input->submit(std::string(data));
}

Result<void> resize_terminal(Terminals& terminals, std::string_view id, std::uint16_t cols,
                             std::uint16_t rows) {
  auto table = TRY(terminals.table.lock());
  auto it = table->find(id);
  if (it == table->end()) return fail(std::string(kTerminalClosed));
  return platform::set_pty_size(it->second.pty, limit_rows(rows), limit_cols(cols));
}

namespace {

void end_terminal(Terminal& terminal) {
  terminal.killer->kill_session();
  terminal.input->finish();
}

}  // namespace

void close_terminal(Terminals& terminals, std::string_view id) {
  std::optional<Terminal> taken;
  {
    auto table = terminals.table.lock();
    if (!table) return;
    auto it = (*table)->find(id);
    if (it == (*table)->end()) return;
    taken = std::move(it->second);
    (*table)->erase(it);
  }
  end_terminal(*taken);
}

void close_all_terminals(Terminals& terminals) {
  terminals.gate->shut();
  std::map<std::string, Terminal, std::less<>> taken;
  {
    auto table = terminals.table.lock();
    if (!table) return;
    taken = std::move(**table);
    (*table)->clear();
  }
  for (auto& [id, terminal] : taken) end_terminal(terminal);
}

}  // namespace tarnix::term
