#pragma once
// The camera receiver: hosts the hidden receiver page and relays JSON lines
// between its parent and the page. The application's delegate: it builds the
// page when the application starts and ends it when the relay says so.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "receiver/relay/command_reader.h"
#include "receiver/relay/relay.h"
#include "receiver/relay/standard_streams.h"
#include "receiver/rtc/receiver_view.h"

namespace receiver {

class Receiver final : public RelayHost {
 public:
  // Takes over the application's start; streams are the parent's pipes.
  Receiver(GtkApplication* application, StandardStreams streams);
  ~Receiver() override;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // RelayHost
  void forward(std::string command) override;
  void write(std::string_view line) override;
  void quit() override;

 private:
  static void on_activate(GApplication* application, gpointer self);
  void launch();

  GApplication* application_;
  StandardStreams streams_;
  Relay relay_{*this};
  bool held_ = false;  // the application is kept running without a shown window
  std::unique_ptr<ReceiverView> view_;
  std::unique_ptr<CommandReader> reader_;
};

}  // namespace receiver
