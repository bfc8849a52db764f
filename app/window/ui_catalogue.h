#pragma once
// The page's string catalogue (ui/strings.json): a JSON object whose every
// member is an array of strings. The app reads it once at start, hands its
// bytes to the page unchanged and takes from it only the label of the
// account panel's back button.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct UiCatalogue {
  std::string bytes;              // the file as read, for the page
  std::vector<std::string> back;  // the member "back"; empty when absent
};

// The catalogue from the file's bytes; nothing when they are not an object
// of string arrays (strict JSON, at most max_message_bytes, no repeated
// member names).
std::optional<UiCatalogue> parse_catalogue(std::string bytes);

struct CatalogueResult {
  std::optional<UiCatalogue> catalogue;
  std::string error;  // a sentence for the user when there is no catalogue
};

// Reads and parses the catalogue file.
CatalogueResult load_catalogue(const std::filesystem::path& file);

// The UI languages in the catalogue's order.
inline constexpr std::string_view ui_languages[] = {"en", "pl", "es", "fr", "de", "zh"};

// The position of the user's first preferred language (its first two
// characters, exact case) in ui_languages; 0 when it is none of them or
// there is no preference.
std::size_t ui_language_index(std::optional<std::string_view> first_language);

// The back button's label: "back" at the language index, else its first
// entry, else "Back" (also when the catalogue has no "back").
std::string back_label(const UiCatalogue& catalogue, std::size_t language_index);

// The back button's title: "‹  " label "    ·    " cloud origin.
std::string back_title(std::string_view label, std::string_view origin_url);

}  // namespace app
