#pragma once
// One child process of the app that speaks JSON lines: one message object
// per line on its standard input, one per line from its standard output. The
// scan process and the preform detection both run through this.
//
// start, send, stop and every callback run on the main thread; one reader
// thread per child reads its output and hands each message, a failure stop
// and the exit to the main queue, in that order.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/message/message.h"
#include "app/queue/main_queue.h"

namespace app {

enum class StartResult {
  started,
  launch_failed,    // launch_error() tells why; no callback will ever be called
  already_started,  // a process is started at most once
};

enum class SendResult {
  sent,
  not_running,    // the child is not running, or its input was closed by stop
  not_encodable,  // the message could not be written as JSON
  write_failed,   // the child closed its input or exited (EPIPE) or the write failed
  timed_out,      // the child did not take the whole line within send_deadline
};

class ScannerProcess : public std::enable_shared_from_this<ScannerProcess> {
 public:
  using MessageHandler = std::function<void(const Message&)>;
  using FinishedHandler = std::function<void()>;

  // How long send waits for a child that does not read its input. A child
  // that stops reading must not freeze the app once the pipe is full.
  static constexpr std::chrono::milliseconds send_deadline{3000};
  static constexpr std::chrono::milliseconds terminate_after{1000};
  static constexpr std::chrono::milliseconds kill_after{2000};

  // Nothing is started yet. The working directory will be the folder that
  // holds the executable.
  static std::shared_ptr<ScannerProcess> create(std::shared_ptr<MainQueue> queue, std::filesystem::path executable,
                                                std::vector<std::string> arguments);
  ~ScannerProcess();
  ScannerProcess(const ScannerProcess&) = delete;
  ScannerProcess& operator=(const ScannerProcess&) = delete;

  // Starts the child and its reader. Ignores SIGPIPE for the app, so that a
  // write to a child gone away fails instead of ending the app.
  StartResult start(MessageHandler on_message, FinishedHandler on_finished);
  int launch_error() const { return launch_error_; }

  // Writes one compact JSON line. The encoded line is wiped afterwards: it
  // may hold a credential or the cloud id's secret.
  SendResult send(const Message& message);

  // Closes the child's input (once) and ends the child: now with SIGKILL, or
  // gracefully with SIGTERM after terminate_after and SIGKILL after
  // kill_after, each only while the child has not been seen to exit. A
  // child that leads its own process group is signalled with its group.
  // Never waits; the finished callback reports the exit.
  void stop(bool immediately);

  // Started and its exit not yet handled. A child that has exited stays
  // unreaped until the main thread handles its exit, so its pid (and group)
  // cannot be reused by another process while this is true.
  bool running() const { return started_ && !exited_; }

  pid_t pid() const { return pid_; }
  // Signals actually sent to the child or its group.
  unsigned signals_sent() const { return signals_sent_; }
  // The child's wait status once its exit was handled.
  std::optional<int> wait_status() const { return wait_status_; }

 private:
  ScannerProcess(std::shared_ptr<MainQueue> queue, std::filesystem::path executable,
                 std::vector<std::string> arguments);

  static void read_output(const std::shared_ptr<ScannerProcess>& self, int output);
  void deliver(const Message& message);
  void handle_exit();
  void signal_child(int signal_number);
  void close_input();

  const std::shared_ptr<MainQueue> queue_;
  const std::filesystem::path executable_;
  const std::vector<std::string> arguments_;
  MessageHandler on_message_;
  FinishedHandler on_finished_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool input_closed_ = false;
  bool started_ = false;
  bool exited_ = false;
  int launch_error_ = 0;
  unsigned signals_sent_ = 0;
  std::optional<int> wait_status_;
};

}  // namespace app
