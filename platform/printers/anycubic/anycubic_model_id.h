#pragma once
// The model identifier of an Anycubic printer's "/info" document. Pure.
#include <cjson/cJSON.h>

#include <string>

namespace tessaline::platform {

// The object's "modelId": a string of 1 to 16 ASCII letters, digits, "_" and
// "-" as it is, or an integral number from 1 to 2147483647 in decimal; the
// empty text for anything else, also for a null or non-object argument.
std::string anycubic_model_id(const cJSON* object);

}  // namespace tessaline::platform
