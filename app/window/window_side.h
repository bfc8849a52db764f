#pragma once
// The window as the navigation rules and the report export see it, beyond
// what the page bridge needs of it (PageSide): the account panel's toolkit
// half, the save sheet, the page's archive reader and the file write. The
// window layer implements it; tests record it. Every call and every answer
// comes on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/controller/page_side.h"

namespace app {

class WindowSide : public PageSide {
 public:
  // Stops the website view's load, hides the account panel, shows the
  // scanner view and gives it the keyboard focus.
  virtual void close_account_panel() = 0;

  // Asks the user where to save a zip archive, with file_name preset;
  // done gets the chosen local file, or nothing when the user dismissed the
  // sheet or chose something that is not a local file.
  virtual void ask_save_path(const std::string& file_name,
                             std::function<void(std::optional<std::string>)> done) = 0;

  // Calls the page's window.readZipChunk(offset, count) in its main frame
  // and hands done the text it returned or resolved to; nothing when the
  // call failed or the answer was not a string.
  virtual void read_archive_chunk(std::uint64_t offset, std::uint64_t count,
                                  std::function<void(std::optional<std::string>)> done) = 0;

  // Writes bytes to path through a temporary file that replaces path only
  // when complete; false when anything failed (path is then untouched).
  virtual bool write_file_atomically(const std::string& path, const std::string& bytes) = 0;
};

}  // namespace app
