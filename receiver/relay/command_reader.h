#pragma once
// The one thread that reads standard input. It touches nothing but its own
// descriptor: each accepted command, and finally the end of reading, go to
// callbacks that hand them to the main thread in reading order.
#include <functional>
#include <string>
#include <thread>

namespace receiver {

// Why reading ended. The parent is told nothing of it either way.
enum class InputEnd {
  end_of_input,  // the parent closed its end
  refused,       // a line too long, not valid, or of another type
  read_failed,   // the descriptor failed
  stopped,       // the program is ending and asked the reader to stop
};

class CommandReader {
 public:
  using OnCommand = std::function<void(std::string command)>;
  using OnEnd = std::function<void(InputEnd why)>;

  // Starts reading fd on a thread of its own. on_command gets each accepted
  // line (without its line end), on_end is called once after the last
  // command. Both run on the reader thread.
  CommandReader(int fd, OnCommand on_command, OnEnd on_end);
  // Stops the thread if it still reads, and waits for it.
  ~CommandReader();
  CommandReader(const CommandReader&) = delete;
  CommandReader& operator=(const CommandReader&) = delete;

  // Whether the thread could be started; without it nothing is read.
  bool running() const { return thread_.joinable(); }

 private:
  void run(int fd);

  OnCommand on_command_;
  OnEnd on_end_;
  int stop_read_ = -1;  // a pipe whose write end wakes the reader to stop
  int stop_write_ = -1;
  std::thread thread_;
};

}  // namespace receiver
