#pragma once
// The receiver's rules between its parent and its page, free of the toolkit:
// which command goes to the page when, which page message becomes a line,
// and how the program ends. Everything here runs on the main thread.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace receiver {

// What the relay drives: the page, standard output and the event loop.
class RelayHost {
 public:
  virtual ~RelayHost() = default;
  // Hands one command's JSON text to the page; the outcome comes back
  // through Relay::forwarded, in the order the commands went.
  virtual void forward(std::string command) = 0;
  // Writes one whole line to standard output in one write.
  virtual void write(std::string_view line) = 0;
  // Asks the event loop to end the program.
  virtual void quit() = 0;
};

class Relay {
 public:
  explicit Relay(RelayHost& host) : host_(host) {}

  // The page finished loading: its scripts have registered their listeners,
  // so the commands held until now go to it, in order.
  void page_ready();

  // One accepted command from standard input.
  void command(std::string text);

  // Standard input ended or a line was refused: the program ends without a
  // line once every command read before has reached the page.
  void input_ended();

  // A forwarded command returned; false when the page's function threw or
  // was missing.
  void forwarded(bool ok);

  // A page message's JSON text from a page that passed the host's checks;
  // nothing when the body broke a rule (not an object, not writable as JSON).
  void page_message(std::optional<std::string> json);

  // The page is lost (a launch failure, its process ended, a message from
  // elsewhere): one failure line, then the end.
  void fail();

  bool finished() const { return finished_; }

 private:
  void end_quietly_when_done();

  RelayHost& host_;
  bool ready_ = false;
  bool input_ended_ = false;
  bool finished_ = false;
  std::deque<std::string> held_;  // commands that came before the page was ready
  std::size_t in_flight_ = 0;     // forwarded commands not yet returned
};

}  // namespace receiver
