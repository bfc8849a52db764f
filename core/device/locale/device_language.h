#pragma once
// The device's interface languages and the English texts of its job status
// and printer activity lines. This build carries English texts only: every
// text operation takes a language code and answers in English whatever it is.
#include <string>
#include <string_view>

#include "core/model/job_state.h"

namespace tessaline::core {

// "en", "pl", "es", "fr", "de" or "zh-CN", compared byte for byte.
bool supported_language(std::string_view code);
// The supported code a locale tag such as pl_PL or ZH-Hant stands for; "en"
// for anything else.
const char* normalize_language(std::string_view tag);

// The display's wording of a few texts ("Elapsed", "End at"); any other text
// is returned as the same view.
std::string_view localized_text(std::string_view language, std::string_view text);
// What the printer is doing, with its counter, timer or toolhead.
std::string localized_activity_text(std::string_view language, const JobState& job);
// The activity line when the job asks for it and nothing is wrong, else the
// job's status label.
std::string localized_job_status(std::string_view language, const JobState& job);

}  // namespace tessaline::core
