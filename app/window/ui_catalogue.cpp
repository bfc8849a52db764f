/*
 * Loads the string catalogue and works out the back button's text from it. load_catalogue reads
 * the file and leaves the checking to parse_catalogue, which keeps the bytes unchanged beside the
 * "back" entries. The index from ui_language_index is meant for back_label, whose result goes into
 * back_title.
 */
#include "app/window/ui_catalogue.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/message/message.h"

namespace app {

std::optional<UiCatalogue> parse_catalogue(std::string bytes) {
  const Message parsed = parse_message(bytes);
  if (parsed.empty()) return std::nullopt;
  UiCatalogue catalogue;
  // The walk covers the other members as well as "back", so one entry that is not a string refuses
  // the whole catalogue.
  for (const cJSON* member = parsed.json()->child; member != nullptr; member = member->next) {
    if (!cJSON_IsArray(member)) return std::nullopt;
    const bool back = std::string_view(member->string) == "back";
    for (const cJSON* entry = member->child; entry != nullptr; entry = entry->next) {
      if (!cJSON_IsString(entry)) return std::nullopt;
      if (back) catalogue.back.emplace_back(entry->valuestring);
    }
  }
  catalogue.bytes = std::move(bytes);
  return catalogue;
}

CatalogueResult load_catalogue(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return {std::nullopt, "The string catalogue " + name + " could not be read: " + std::strerror(errno) + "."};
  // One byte more than a catalogue may hold tells a file that is too large.
  std::string bytes(max_message_bytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case, so only
  // bad() counts as an error. gcount then gives the true length.
  if (in.bad()) return {std::nullopt, "The string catalogue " + name + " could not be read."};
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::optional<UiCatalogue> catalogue = parse_catalogue(std::move(bytes));
  if (!catalogue) return {std::nullopt, "The string catalogue " + name + " is not a JSON object of string arrays."};
  return {std::move(catalogue), ""};
}

std::size_t ui_language_index(std::optional<std::string_view> first_language) {
  // "pl-PL" becomes "pl" and gives 1; "fil" becomes "fi", matches nothing and gives 0. substr
  // accepts a text shorter than two characters.
  const std::string_view code = first_language ? first_language->substr(0, 2) : std::string_view("en");
  for (std::size_t i = 0; i < std::size(ui_languages); ++i) {
    if (ui_languages[i] == code) return i;
  }
  return 0;
}

std::string back_label(const UiCatalogue& catalogue, std::size_t language_index) {
  // parse_catalogue does not check how many entries "back" has, so the index may lie past its end:
  // with three entries, index 4 takes the first.
  if (language_index < catalogue.back.size()) return catalogue.back[language_index];
  if (!catalogue.back.empty()) return catalogue.back.front();
  return "Back";
}

std::string back_title(std::string_view label, std::string_view origin_url) {
  return "\u2039  " + std::string(label) + "    \u00b7    " + std::string(origin_url);
}

}  // namespace app
