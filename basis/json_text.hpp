#pragma once
// JSON text as the settings file holds it: a reader that also takes NaN, Infinity and -Infinity,
// and a writer with two-space indentation, UTF-8 as it is, and floats in their shortest form.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {

using Wert = nlohmann::ordered_json;

struct JsonFehler : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses one JSON value; throws JsonFehler with a German reason on malformed text or bad UTF-8.
Wert json_lesen(std::string_view text);

// Writes the value in the settings file's layout (no line end after the last line).
std::string json_schreiben(const Wert& wert);

// Writes the value on one line, with a blank after each colon and comma.
std::string json_zeile(const Wert& wert);

// The shortest decimal text that reads back as `zahl`, always with a point or exponent.
std::string zahl_text(double zahl);

// Whether `text` is valid UTF-8.
bool ist_utf8(std::string_view text);

}  // namespace orvane
