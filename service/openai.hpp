#pragma once
// The OpenAI-compatible transcription interface: POST {server}/audio/transcriptions as
// multipart/form-data, answered by JSON with a member "text". Hosted services and local servers
// (whisper.cpp, faster-whisper, LocalAI) speak it.
#include "service/dienst.hpp"
#include "service/leitung.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// True when the settings choose the OpenAI-compatible interface; any other value, a wrong type
// included, means the Orvane service.
bool openai_gewaehlt(const Wert& konfig);

// Whisper-family servers keep only the last ~224 tokens of a prompt: a longer one silently loses
// its front. The prompt is cut to its last PROMPT_WOERTER words instead, at a blank, so that no
// word or character is split.
constexpr std::size_t PROMPT_WOERTER = 200;
std::string prompt_gekuerzt(const std::string& prompt);
// For the settings page: a note when the settings' prompt (style and terms) is longer than what is
// sent, so the user sees that its front goes; nothing under the Orvane service or when it fits.
std::optional<std::string> prompt_hinweis(const Wert& konfig);

// One multipart/form-data body: the file part first, then the text fields in order; CRLF line ends.
std::string mehrteilig(const std::string& grenze, const std::string& dateiname, const std::string& typ,
                       const std::string& inhalt, const Kopf& felder);
// A random boundary that occurs in none of the parts.
std::string grenze_fuer(const std::string& inhalt, const Kopf& felder);

// Length in seconds of an MPEG-4 file from its movie header; nothing when it has none.
std::optional<double> mp4_sekunden(std::string_view datei);

// The message of an OpenAI error body {"error": {"message": ...}}; any other body is its own message.
std::string openai_meldung(const std::string& koerper);

// The audio to send: its bytes, the file name and type of the file part, its own length.
struct Tonstueck {
    std::string bytes;
    std::string dateiname;
    std::string typ;
    double sekunden = 0.0;
};

// Sends the audio to the OpenAI-compatible endpoint at `adresse` and answers the dictation result:
// the text, the audio's own seconds, the tokens of a "usage" member, and the price per minute
// (the setting `preis_minute`) where the answer counts no tokens. An empty token sends no
// Authorization header.
Diktat _ueber_openai(const Tonstueck& ton, const Wert& konfig, const std::string& adresse, const std::string& token,
                     const std::string& stil, const std::string& sprache);
// The same for the recording file at `pfad` ("aufnahme.m4a", audio/mp4), read straight into the
// request body. An unreadable file fails before anything is sent.
Diktat _ueber_openai(const std::filesystem::path& pfad, const Wert& konfig, const std::string& adresse,
                     const std::string& token, const std::string& stil, const std::string& sprache);

// Whether an answer without text was billed all the same: under the OpenAI-compatible interface
// at a price above 0 the service charges for the audio it heard. The Orvane service bills no empty
// text.
bool leer_berechnet(const Wert& konfig, const Diktat& diktat);

// One second of silence as 16 kHz mono PCM in a WAV file, for checking the connection.
std::string stille_wav();

// Outcome of a connection check: the text that came back, or the error line.
struct Pruefung {
    bool ok = false;
    std::string zeile;
};
// Checks the configured interface: under "openai" one second of silence goes out as a
// transcription request (nothing is billed in the ledger); under "orvane" the quota request
// answers for reachability and token. Never fails.
Pruefung verbindung_pruefen();
// The same for a settings record that need not be stored (the page's values before saving): one
// attempt, no step of it past `frist` under the OpenAI-compatible interface (the quota request has
// its own few seconds), and the access key never in the answer's line.
Pruefung verbindung_pruefen(const Wert& konfig, std::chrono::steady_clock::time_point frist);

// Every occurrence of `geheim` in `text` replaced by "…": a service may quote the key it refused.
std::string ohne_geheimnis(std::string text, const std::string& geheim);

}  // namespace orvane
