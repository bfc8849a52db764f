#pragma once
// One child process of the app that speaks JSON lines: one message object
// per line on its standard input, one per line from its standard output. The
// scan process and the preform detection both run through this.
//
// start, send, stop, resume_delivery, release and every callback run on the
// main thread; one reader thread per child reads its output and hands each
// message and then the exit to the main thread, in that order. What the
// reader has cut but the main thread not yet taken is bounded
// (MessageChannel), and the owner may hold delivery while it has no room: a
// child that writes faster than the app takes its lines is slowed down, none
// of them is dropped.
//
// A bad line or a read error has the child killed on the main thread as soon
// as the reader meets it, also while delivery is held: the lines before it
// wait and are still delivered. The reader meets it only once the lines
// ahead of it have found room, though: with more of them waiting than the
// channel and the owner's own bound hold (about 2000 for the scan process
// and its page), the bad line is read, and the child killed, only when the
// owner has taken enough. That is the price of keeping the app's memory
// bounded, and it is meant.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/message/message.h"
#include "app/process/message_channel.h"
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
  using RoomCheck = std::function<bool()>;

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

  // How many messages one turn of the main thread takes before it lets the
  // window's own events run again.
  static constexpr std::size_t messages_per_turn = 64;

  // Starts the child and its reader. Ignores SIGPIPE for the app, so that a
  // write to a child gone away fails instead of ending the app.
  //
  // has_room, when given, is asked on the main thread before each message:
  // while it answers false nothing is handed to on_message, until the owner
  // calls resume_delivery. Meanwhile the reader fills its channel and stops,
  // and the child blocks in its writes.
  StartResult start(MessageHandler on_message, FinishedHandler on_finished, RoomCheck has_room = nullptr);
  int launch_error() const { return launch_error_; }

  // The owner has room again: the messages that wait go on to on_message.
  void resume_delivery();

  // The owner lets go of the process: nothing more is handed to it, neither
  // the messages that wait or are still to come nor the exit, and delivery
  // is never held again, so the child's output is still read to its end and
  // its exit still handled (the child reaped). Ends nothing by itself: stop
  // first when the child must go.
  void release();

  // Messages cut from the child's output and not yet handed over.
  std::size_t messages_waiting() const { return channel_.size(); }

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
  // Asks the main thread for a turn of take_messages unless one is due.
  void schedule_turn(const std::shared_ptr<ScannerProcess>& self);
  // Main thread: hands waiting messages over, then the exit once every
  // message before it is delivered.
  void take_messages();
  void handle_exit();
  void signal_child(int signal_number);
  void close_input();

  const std::shared_ptr<MainQueue> queue_;
  const std::filesystem::path executable_;
  const std::vector<std::string> arguments_;
  MessageHandler on_message_;
  FinishedHandler on_finished_;
  RoomCheck has_room_;
  MessageChannel channel_;
  std::atomic<bool> turn_due_{false};    // a turn is queued, or delivery is held
  std::atomic<bool> child_gone_{false};  // the reader has seen the child exit
  bool held_ = false;                    // main thread: waiting for resume_delivery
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
