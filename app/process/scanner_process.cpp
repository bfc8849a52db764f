#include "app/process/scanner_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "app/process/broken_pipe.h"
#include "app/process/child_spawn.h"
#include "app/process/line_splitter.h"
#include "app/process/pipe_write.h"
#include "core/text/secure_wipe.h"

namespace app {
namespace {

constexpr std::size_t read_chunk = 65536;

std::filesystem::path folder_of(const std::filesystem::path& executable) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(executable, error);
  return (error ? executable : absolute).parent_path();
}

}  // namespace

std::shared_ptr<ScannerProcess> ScannerProcess::create(std::shared_ptr<MainQueue> queue,
                                                       std::filesystem::path executable,
                                                       std::vector<std::string> arguments) {
  return std::shared_ptr<ScannerProcess>(
      new ScannerProcess(std::move(queue), std::move(executable), std::move(arguments)));
}

ScannerProcess::ScannerProcess(std::shared_ptr<MainQueue> queue, std::filesystem::path executable,
                               std::vector<std::string> arguments)
    : queue_(std::move(queue)), executable_(std::move(executable)), arguments_(std::move(arguments)) {}

ScannerProcess::~ScannerProcess() {
  if (input_ >= 0) ::close(input_);
}

StartResult ScannerProcess::start(MessageHandler on_message, FinishedHandler on_finished, RoomCheck has_room) {
  if (started_ || launch_error_ != 0) return StartResult::already_started;
  ignore_broken_pipe();
  SpawnedChild child;
  launch_error_ = spawn_child(executable_, arguments_, folder_of(executable_), child);
  if (launch_error_ != 0) return StartResult::launch_failed;

  pid_ = child.pid;
  input_ = child.input;
  on_message_ = std::move(on_message);
  on_finished_ = std::move(on_finished);
  has_room_ = std::move(has_room);
  started_ = true;
  try {
    // The reader holds the process until it has handed over the exit.
    std::thread(read_output, shared_from_this(), child.output).detach();
  } catch (const std::system_error&) {
    // No reader means no one to see the exit: take the child down here.
    ::kill(pid_, SIGKILL);
    ::close(child.output);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close_input();
    on_message_ = nullptr;
    on_finished_ = nullptr;
    has_room_ = nullptr;
    started_ = false;
    launch_error_ = EAGAIN;
    return StartResult::launch_failed;
  }
  return StartResult::started;
}

void ScannerProcess::read_output(const std::shared_ptr<ScannerProcess>& self, int output) {
  LineSplitter splitter;
  std::vector<char> chunk(read_chunk);
  const auto on_line = [&self](std::string_view line) {
    Message message = parse_message(line);
    if (message.empty()) return false;
    // Waits while the main thread is behind: the child waits with it.
    self->channel_.push(std::move(message), line.size());
    self->schedule_turn(self);
    return true;
  };
  bool failed = false;
  while (true) {
    const ssize_t n = ::read(output, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    if (splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), on_line) !=
        LineSplitter::Fed::more) {
      failed = true;
      break;
    }
  }
  // Nothing after a bad line is delivered, and the child is killed at once,
  // also while the owner holds delivery: the lines before the bad one wait
  // in the channel and still reach the owner in order, then the exit.
  if (failed) self->queue_->now([self] { self->stop(true); });
  ::close(output);

  // Wait for the exit without reaping: the main thread reaps in the step
  // that marks the child exited, so until then no other process can take
  // its pid or group id and a delayed signal cannot reach a stranger.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(self->pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  self->child_gone_ = true;
  self->schedule_turn(self);
}

void ScannerProcess::schedule_turn(const std::shared_ptr<ScannerProcess>& self) {
  if (!turn_due_.exchange(true)) queue_->now([self] { self->take_messages(); });
}

void ScannerProcess::take_messages() {
  if (exited_) return;
  turn_due_ = false;  // from here on, news from the reader asks for another turn
  held_ = false;
  // Read before the channel: once it is set, nothing more is pushed.
  const bool gone = child_gone_;
  for (std::size_t taken = 0; channel_.size() > 0; ++taken) {
    if (taken == messages_per_turn) {
      schedule_turn(shared_from_this());  // the window's own events come first
      return;
    }
    if (has_room_ && !has_room_()) {
      held_ = true;
      turn_due_ = true;  // the reader need not ask: resume_delivery will
      return;
    }
    std::optional<Message> message = channel_.pop();
    if (message && on_message_) on_message_(*message);
    if (exited_) return;
  }
  if (gone) handle_exit();
}

void ScannerProcess::resume_delivery() {
  if (!held_ || exited_) return;
  held_ = false;
  queue_->now([self = shared_from_this()] { self->take_messages(); });
}

void ScannerProcess::release() {
  if (exited_) return;
  on_message_ = nullptr;
  on_finished_ = nullptr;
  has_room_ = nullptr;
  resume_delivery();
}

void ScannerProcess::handle_exit() {
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid_) wait_status_ = status;
  exited_ = true;
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  on_message_ = nullptr;
  FinishedHandler finished = std::move(on_finished_);
  on_finished_ = nullptr;
  if (finished) finished();
}

SendResult ScannerProcess::send(const Message& message) {
  if (!running() || input_closed_ || input_ < 0) return SendResult::not_running;
  std::string line = message.compact();
  if (line.empty()) return SendResult::not_encodable;
  const auto deadline = std::chrono::steady_clock::now() + send_deadline;
  PipeWrite written = write_all_until(input_, line, deadline);
  if (written == PipeWrite::written) written = write_all_until(input_, "\n", deadline);
  tessaline::core::wipe_string(line);
  switch (written) {
    case PipeWrite::written:
      return SendResult::sent;
    case PipeWrite::timed_out:
      return SendResult::timed_out;
    case PipeWrite::failed:
      break;
  }
  return SendResult::write_failed;
}

void ScannerProcess::close_input() {
  if (input_closed_) return;
  input_closed_ = true;
  if (input_ >= 0) {
    ::close(input_);  // an error here changes nothing for the child
    input_ = -1;
  }
}

void ScannerProcess::stop(bool immediately) {
  close_input();
  if (immediately) {
    signal_child(SIGKILL);
    return;
  }
  const std::weak_ptr<ScannerProcess> weak = weak_from_this();
  queue_->after(terminate_after, [weak] {
    if (const auto process = weak.lock()) process->signal_child(SIGTERM);
  });
  queue_->after(kill_after, [weak] {
    if (const auto process = weak.lock()) process->signal_child(SIGKILL);
  });
}

void ScannerProcess::signal_child(int signal_number) {
  if (!running()) return;
  // A child that leads its own group takes its children down with it.
  const pid_t target = ::getpgid(pid_) == pid_ ? -pid_ : pid_;
  if (::kill(target, signal_number) == 0) ++signals_sent_;
}

}  // namespace app
