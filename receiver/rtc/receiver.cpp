#include "receiver/rtc/receiver.h"

#include <utility>

#include "core/text/bridge_post.h"
#include "receiver/relay/resources.h"
#include "receiver/relay/user_script.h"
#include "receiver/rtc/main_thread.h"

namespace receiver {

Receiver::Receiver(GtkApplication* application, StandardStreams streams)
    : application_(G_APPLICATION(application)), streams_(streams) {
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
}

Receiver::~Receiver() {
  // The reader first: once it has stopped, no task for the relay can be
  // handed over any more, and those already handed over run against a
  // relay that has finished.
  reader_.reset();
  run_pending_main_tasks();
  view_.reset();
  g_signal_handlers_disconnect_by_data(application_, this);
}

void Receiver::on_activate(GApplication*, gpointer self) { static_cast<Receiver*>(self)->launch(); }

void Receiver::launch() {
  if (held_ || relay_.finished()) return;
  // No window is ever shown: the application runs until the relay ends it.
  g_application_hold(application_);
  held_ = true;

  const std::string folder = resources_folder(own_program_path());
  gchar* worker_source = nullptr;
  gsize worker_size = 0;
  if (folder.empty() ||
      !g_file_get_contents((folder + "/camera-rtc.js").c_str(), &worker_source, &worker_size, nullptr)) {
    relay_.fail();
    return;
  }
  const std::string token = tessaline::core::bridge_token();
  const std::optional<std::string> script = user_script(std::string_view(worker_source, worker_size), token);
  g_free(worker_source);
  gchar* page_uri = g_filename_to_uri((folder + "/receiver.html").c_str(), nullptr, nullptr);
  if (!script || page_uri == nullptr) {
    g_free(page_uri);
    relay_.fail();
    return;
  }

  ReceiverView::Events events;
  events.loaded = [this] { relay_.page_ready(); };
  events.lost = [this] { relay_.fail(); };
  events.message = [this](std::optional<std::string> json) { relay_.page_message(std::move(json)); };
  events.forwarded = [this](bool ok) { relay_.forwarded(ok); };
  view_ = std::make_unique<ReceiverView>(*script, token, page_uri, std::move(events));
  g_free(page_uri);
  view_->load();

  reader_ = std::make_unique<CommandReader>(
      streams_.input,
      [this](std::string command) {
        run_on_main([this, text = std::move(command)]() mutable { relay_.command(std::move(text)); });
      },
      [this](InputEnd why) {
        if (why != InputEnd::stopped) run_on_main([this] { relay_.input_ended(); });
      });
  if (!reader_->running()) relay_.fail();
}

void Receiver::forward(std::string command) {
  if (view_) view_->forward(std::move(command));
}

void Receiver::write(std::string_view line) {
  // A parent that closed its end gets nothing more; the receiver carries on
  // until its input ends, as SIGPIPE is ignored.
  write_line(streams_.output, line);
}

void Receiver::quit() {
  if (held_) {
    g_application_release(application_);
    held_ = false;
  }
  g_application_quit(application_);
}

}  // namespace receiver
