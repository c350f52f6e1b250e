/*
 * Starts processes on Windows, waits for them, ends them, and runs one to its end while collecting
 * its output. spawn() finds the program, prepares the standard handles, creates the process
 * suspended, puts it in a job and lets it run. The resulting Child owns the process and job
 * handles and the parent's pipe ends. Waits with a limit go through wait_until(), which watches a
 * handle, an optional cancel event and a deadline. Once `reaped_` is set the exit status is
 * stored, and kill_tree() and the destructor no longer touch the process.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <thread>

#include "platform/command_line.hpp"
#include "platform/program_search.hpp"
#include "platform/system_rules.hpp"
#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 1.2 ms left gives 2; rounding down would wake early and spin with waits of 0 ms
// near the deadline. The cap keeps a long limit from turning into INFINITE.
DWORD millis_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// A limit too large to add becomes the latest time point, which wait_until() takes as no deadline;
// adding it would overflow.
Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  const auto now = Clock::now();
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

// An event set when `cancel` is; none without a token.
struct CancelEvent {
  // Declared before the registration and so destroyed after it: the callback holds the bare
  // handle, which must not be closed first.
  win::Handle event;
  CancelToken::Registration registration;

  static Result<std::unique_ptr<CancelEvent>> open(const CancelToken* cancel) {
    auto out = std::make_unique<CancelEvent>();
    if (cancel == nullptr) return out;
    // Manual reset: once set, the event stays set, so a cancel that comes before the wait begins
    // is still seen.
    out->event = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!out->event) return fail(win::last_error());
    HANDLE h = out->event.get();
    out->registration = cancel->on_cancel([h] { ::SetEvent(h); });
    return out;
  }
};

// Waits for `handle`, the cancel event (if any) or the deadline.
enum class Woken { handle, cancelled, timed_out };
Result<Woken> wait_until(HANDLE handle, const CancelEvent& cancel, Clock::time_point deadline) {
  for (;;) {
    // When both are set, the lower index is reported, so `handle` wins over a cancel. Without a
    // token the count of 1 keeps the empty second slot out of the wait.
    std::array<HANDLE, 2> handles{handle, cancel.event.get()};
    const DWORD count = cancel.event ? 2 : 1;
    const DWORD ms = deadline == Clock::time_point::max() ? INFINITE : millis_until(deadline);
    const DWORD rc = ::WaitForMultipleObjects(count, handles.data(), FALSE, ms);
    if (rc == WAIT_OBJECT_0) return Woken::handle;
    if (rc == WAIT_OBJECT_0 + 1) return Woken::cancelled;
    if (rc == WAIT_TIMEOUT) {
      // A wait shortened by the cap in millis_until() can time out before the deadline; it then
      // goes on with what is left.
      if (Clock::now() < deadline) continue;
      return Woken::timed_out;
    }
    return fail(win::last_error());
  }
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The parent's environment with the options' changes, as a block of
// NUL-terminated "name=value" entries. Names compare without case.
std::wstring environment_block(const SpawnOptions& options) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      // Entries such as "=C:=C:\" name a drive's folder; their `=` is the
      // first character.
      const std::size_t eq = entry.find(L'=', 1);
      // For "=C:=C:\" the search from the second character gives the name "=C:" and the value
      // "C:\".
      if (eq == std::wstring_view::npos) continue;
      vars.emplace_back(std::wstring(entry.substr(0, eq)), std::wstring(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
  }
  auto drop = [&](std::wstring_view name) {
    std::erase_if(vars, [&](const auto& v) { return same_name(v.first, name); });
  };
  // Dropping first replaces a variable in any spelling: setting "PATH" removes an inherited
  // "Path". Removals come after this loop, so a name in both lists ends up removed.
  for (const auto& [name, value] : options.env_set) {
    const std::wstring wname = win::wide(name);
    drop(wname);
    vars.emplace_back(wname, win::value_units(value));
  }
  for (const auto& name : options.env_remove) drop(win::wide(name));
  // Windows expects the block sorted by name without regard to case, and the names set above were
  // added at the end.
  std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) {
    return ::CompareStringOrdinal(a.first.c_str(), -1, b.first.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& [name, value] : vars) {
    out += name;
    out += L'=';
    out += value;
    out += L'\0';
  }
  // The block ends with an empty string after the last entry. With no entries at all it still
  // needs two NULs.
  if (out.empty()) out += L'\0';
  out += L'\0';
  return out;
}

// The program's file: a bare name is searched for in PATH, as given and
// then with ".exe".
std::optional<std::filesystem::path> program_file(const std::string& program) {
  // The colon makes "C:tool" a path as well. Whether such a file exists is not looked at here; a
  // wrong path fails in CreateProcessW.
  if (program.find_first_of("/\\:") != std::string::npos) {
    return std::filesystem::path(win::wide(program));
  }
  if (auto found = find_program_on_path(program)) return found;
  if (!program.ends_with(".exe")) return find_program_on_path(program + ".exe");
  return std::nullopt;
}

// One of the child's standard handles (inheritable), and the parent's end
// of a pipe when there is one.
struct StdHandle {
  win::Handle child;
  Fd parent;
};

Result<StdHandle> std_handle(Stdio mode, DWORD which) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  StdHandle out;
  switch (mode) {
    case Stdio::null: {
      out.child = win::Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            OPEN_EXISTING, 0, nullptr));
      if (!out.child) return fail(win::last_error());
      break;
    }
    case Stdio::pipe: {
      HANDLE read_end = nullptr, write_end = nullptr;
      // Both ends start as not inheritable, and just the child's is then marked. If a child held a
      // copy of the write end of its own input, it would never see that input end.
      if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return fail(win::last_error());
      const bool input = which == STD_INPUT_HANDLE;
      HANDLE child_end = input ? read_end : write_end;
      ::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      out.child = win::Handle(child_end);
      // For input the child reads and the parent writes; for the two outputs it is the other way
      // round.
      out.parent = win::adopt(input ? write_end : read_end);
      if (!out.parent) return fail(win::error(ERROR_TOO_MANY_OPEN_FILES));
      break;
    }
    case Stdio::inherit: {
      HANDLE own = ::GetStdHandle(which);
      HANDLE copy = nullptr;
      if (own == nullptr || own == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        // No stream of our own: the child gets the null device.
        return std_handle(Stdio::null, which);
      }
      out.child = win::Handle(copy);
      break;
    }
  }
  return out;
}

}  // namespace

// The source is left without handles, so its destructor neither ends the process nor closes
// anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::exchange(other.process_, nullptr)),
      job_(std::exchange(other.job_, nullptr)),
      reaped_(std::exchange(other.reaped_, false)),
      kill_on_drop_(other.kill_on_drop_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  // What this held is moved into a local, whose destructor runs at the end of the block, after the
  // new members are in place. With kill_on_drop_ set it ends a running child and waits for that.
  // Moving an object to itself must not get there.
  if (this != &other) {
    Child dropped(std::move(*this));  // ends what this held
    pid_ = std::exchange(other.pid_, -1);
    process_ = std::exchange(other.process_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
    reaped_ = std::exchange(other.reaped_, false);
    kill_on_drop_ = other.kill_on_drop_;
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

// Ends the child itself, not what it started: the job has no kill-on-close limit, so closing its
// handle leaves the other processes running.
Child::~Child() {
  if (process_ != nullptr && !reaped_ && kill_on_drop_) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
  }
  close_pidfd();
}

void Child::close_pidfd() {
  if (process_ != nullptr) ::CloseHandle(process_);
  if (job_ != nullptr) ::CloseHandle(job_);
  process_ = nullptr;
  job_ = nullptr;
}

// The status is kept, so later calls return it without touching the handle. The code is stored as
// a signed int: 0xC0000005 reads as -1073741819.
Result<ExitStatus> Child::wait() {
  if (reaped_) return status_;
  if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return fail(win::last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_, &code)) return fail(win::last_error());
  reaped_ = true;
  status_ = ExitStatus{static_cast<int>(code), 0};
  return status_;
}

// A timeout or a cancel leaves the child running; ending it is up to the caller. A limit of zero
// just asks whether it has ended.
Result<WaitResult> Child::wait_for(std::chrono::nanoseconds limit, const CancelToken* cancel) {
  if (reaped_) return WaitResult{WaitEnd::exited, status_};
  const auto deadline = deadline_after(limit);
  const auto woken = TRY(CancelEvent::open(cancel));
  const Woken end = TRY(wait_until(process_, *woken, deadline));
  // An ended child wins over a token set at the same time.
  if (end == Woken::handle || ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    return WaitResult{WaitEnd::exited, TRY(wait())};
  }
  if (end == Woken::cancelled) return WaitResult{WaitEnd::cancelled, {}};
  return WaitResult{WaitEnd::timed_out, {}};
}

// Blocks until the child has ended. A child already waited for is left alone, and so is whatever
// it started.
void Child::kill_tree() {
  if (process_ == nullptr || reaped_) return;
  // taskkill ends the tree first; every failure of it is ignored.
  std::vector<wchar_t> system(MAX_PATH);
  const UINT n = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (n > 0 && n < system.size()) {
    SpawnOptions taskkill;
    // The full path holds a backslash, so program_file() takes it as it is and no taskkill.exe
    // from PATH can run instead.
    taskkill.program = win::narrow(std::wstring_view(system.data(), n)) + "\\taskkill.exe";
    taskkill.args = taskkill_arguments(static_cast<std::uint32_t>(pid_));
    if (auto started = spawn(taskkill)) [[maybe_unused]]
      auto ended = started->wait();
  }
  // The child's job holds what it started, also what taskkill missed.
  if (job_ != nullptr) ::TerminateJobObject(job_, 1);
  // Access denied once the child has ended counts as success; every other
  // failure is ignored too.
  ::TerminateProcess(process_, 1);
  // Stores the status and sets `reaped_`, so a later wait() returns at once and the destructor
  // does not end the process again.
  [[maybe_unused]] auto ignored = wait();
}

Result<Child> spawn(const SpawnOptions& options) {
  const auto file = program_file(options.program);
  if (!file) return fail(win::error(ERROR_FILE_NOT_FOUND));

  // These locals own the child's ends and close them on return. The parent must not keep an
  // output's write end open, or reading that pipe would not come to an end after the child has
  // gone.
  StdHandle in = TRY(std_handle(options.stdin_mode, STD_INPUT_HANDLE));
  StdHandle out = TRY(std_handle(options.stdout_mode, STD_OUTPUT_HANDLE));
  StdHandle err = TRY(std_handle(options.stderr_mode, STD_ERROR_HANDLE));

  // Only these three handles are inherited, whatever else is inheritable.
  std::vector<HANDLE> inherited{in.child.get(), out.child.get(), err.child.get()};
  // The first call is made for the size alone; it fails by design, so its result is not looked at.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return fail(win::last_error());
  }
  // Declared after `storage`, so the list is deleted before its memory is freed, on the early
  // returns as well.
  struct Attributes {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~Attributes() { ::DeleteProcThreadAttributeList(list); }
  } attributes_guard{attributes};
  // The list keeps a pointer to the handles and does not copy them, so `inherited` must stay
  // unchanged and alive until the process has been created.
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
    return fail(win::last_error());
  }

  STARTUPINFOEXW startup{};
  // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires; with the plain
  // size the attribute list would not be accepted.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.child.get();
  startup.StartupInfo.hStdOutput = out.child.get();
  startup.StartupInfo.hStdError = err.child.get();
  startup.lpAttributeList = attributes;

  // Passed apart from the command line, so Windows does not have to guess the program from a text
  // with spaces in it.
  std::wstring application = file->wstring();
  std::wstring command_line;
  if (is_batch_file(path_text(*file))) {
    // A batch file runs in the command interpreter, with extensions on,
    // delayed expansion off and no AutoRun commands.
    const auto line = batch_command_line(path_text(*file), options.args);
    if (!line) return fail(std::string(kInvalidBatchArguments));
    std::vector<wchar_t> system(MAX_PATH);
    const UINT n = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (n == 0 || n >= system.size()) return fail(win::last_error());
    application = std::wstring(system.data(), n) + L"\\cmd.exe";
    command_line = L"cmd.exe /e:ON /v:OFF /d /c " + win::wide(*line);
  } else {
    // The child sees the program's name as the caller gave it, not the file that was found for it.
    std::vector<std::string> argv{options.program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    command_line = win::wide(build_command_line(argv));
  }
  std::wstring environment = environment_block(options);
  const std::wstring folder = options.working_dir.wstring();

  // Started suspended, so that it is in its job before it can start others.
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_SUSPENDED;
  // The command line is passed as a writable buffer because CreateProcessW may change it.
  // Inheritance must be on for the handle list to work. With no folder given, the child starts in
  // the parent's current one.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &info)) {
    return fail(win::last_error());
  }
  // Closed on return, after the thread has been resumed; the process handle goes to the Child
  // instead.
  win::Handle thread(info.hThread);
  Child child;
  child.pid_ = static_cast<pid_t>(info.dwProcessId);
  child.process_ = info.hProcess;
  child.kill_on_drop_ = options.kill_on_drop;
  // A failure here does not fail the start. The child then runs without a job, and kill_tree()
  // relies on taskkill and on ending the process directly.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr && !::AssignProcessToJobObject(job, info.hProcess)) {
    ::CloseHandle(job);
    job = nullptr;
  }
  child.job_ = job;
  ::ResumeThread(thread.get());
  child.stdin_ = std::move(in.parent);
  child.stdout_ = std::move(out.parent);
  child.stderr_ = std::move(err.parent);
  return child;
}

Result<Completed> run_to_completion(SpawnOptions options, std::chrono::nanoseconds limit,
                                    const CancelToken& cancel) {
  // Nobody would write to an input pipe here, so the child gets the null device and reads an
  // immediate end.
  if (options.stdin_mode == Stdio::pipe) options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.kill_on_drop = true;
  Child child = TRY(spawn(options));
  // One deadline covers both reading the output and the finish after it, so the second part does
  // not get the full limit anew.
  const auto deadline = deadline_after(limit);
  auto woken = CancelEvent::open(&cancel);
  if (!woken) {
    child.kill_tree();
    return fail(std::move(woken.error()));
  }

  // Anonymous pipes cannot be waited on, so each is read to its end on a
  // thread of its own; the last one to finish sets `drained`.
  Completed done;
  win::Handle drained(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!drained) {
    child.kill_tree();
    return fail(win::last_error());
  }
  // Starts at the number of readers. The one that brings it to 0 sets the event, whichever ends
  // first, and a reader that failed counts as well.
  std::atomic<int> open_streams{2};
  // Keeps the first error of either thread. The mutex is needed while both run; after the joins it
  // is read without it.
  std::optional<Error> read_error;
  std::mutex error_mutex;
  auto reader = [&](Fd fd, std::string& into) {
    std::array<char, 65536> buffer;
    for (;;) {
      auto got = fd.read_some(buffer);
      if (!got) {
        std::lock_guard lock(error_mutex);
        if (!read_error) read_error = got.error();
        break;
      }
      if (*got == 0) break;
      into.append(buffer.data(), *got);
    }
    if (--open_streams == 0) ::SetEvent(drained.get());
  };
  std::string out_text, err_text;
  // Each reader takes over its pipe end and writes to its own text, so the texts need no lock;
  // they are not touched here until the joins.
  std::thread out_thread(reader, std::move(child.stdout_pipe()), std::ref(out_text));
  std::thread err_thread(reader, std::move(child.stderr_pipe()), std::ref(err_text));

  auto end = wait_until(drained.get(), **woken, deadline);
  // Ending the tree closes the write ends its processes hold, which lets the readers finish and
  // the joins return. A process the child left behind can hold a pipe open after the child has
  // ended, so the wait is for the pipes and not for the child.
  if (!end || *end != Woken::handle) child.kill_tree();
  out_thread.join();
  err_thread.join();
  done.out = std::move(out_text);
  done.err = std::move(err_text);
  // Comes after the joins because destroying a thread that was not joined ends the whole program.
  if (!end) return fail(std::move(end.error()));
  if (read_error) {
    // The pipes were given up early, so the child may still be running.
    child.kill_tree();
    return fail(std::move(*read_error));
  }
  // Output read before a cancel or timeout is kept and returned with the flag. When the pipes were
  // drained in time, both flags are false here.
  done.cancelled = *end == Woken::cancelled;
  done.timed_out = *end == Woken::timed_out;
  return finish_run(child, std::move(done), deadline, cancel);
}

}  // namespace tarnix::platform
