#pragma once
// One page operation ("ready", "login", "logout", "scan", "save", "upload"
// or an unknown type): asynchronous work on the main thread that holds the
// operation gate while it runs. Shutting down cancels it; work that waits
// checks the flag when it resumes.
namespace app {

class PageOperation {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

}  // namespace app
