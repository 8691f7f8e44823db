#pragma once
// Recordings whose text never came back: kept in the pending folder, sent again by --nachreichen.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Moves the recording with its side files into the pending folder (nine recordings kept plus the
// new one; side files go with theirs and are not counted). Answers its new path, or nothing after
// printing why the move failed.
std::optional<std::filesystem::path> beiseite(const std::filesystem::path& pfad);

// Keeps a text that came back beside its recording ("sprechwerk-N.txt" beside "sprechwerk-N.m4a",
// 0600, written whole or not at all). Answers whether it is kept.
bool text_behalten(const std::filesystem::path& aufnahme, const std::string& text);
// The text kept beside the recording, if there is one. Throws when it is there but unreadable.
std::optional<std::string> behaltener_text(const std::filesystem::path& aufnahme);
// Deletes the recording and its side files. Throws std::filesystem::filesystem_error.
void aufnahme_loeschen(const std::filesystem::path& aufnahme);

// Full paths of the pending recordings, oldest first.
std::vector<std::filesystem::path> offene_aufnahmen();

// What goes to the service for one recording: the recording itself, a shorter copy of it (removed
// with this object), or nothing at all when it holds no speech.
class Zuschnitt {
public:
    Zuschnitt() = default;
    explicit Zuschnitt(std::filesystem::path aufnahme) : senden(std::move(aufnahme)) {}
    ~Zuschnitt();
    Zuschnitt(Zuschnitt&& z) noexcept;
    Zuschnitt& operator=(Zuschnitt&& z) noexcept;
    Zuschnitt(const Zuschnitt&) = delete;
    Zuschnitt& operator=(const Zuschnitt&) = delete;

    // The copy at `pfad` goes in place of the recording; it is removed with this object.
    void kopie_senden(std::filesystem::path pfad);

    std::filesystem::path senden;  // the file to send; empty when nothing is sent
    bool still = false;            // no speech in it: not sent
    double gespart = 0.0;          // seconds of audio not sent
    std::string hinweis;           // a line to print, e.g. why the recording goes untrimmed

private:
    std::filesystem::path kopie_;
};

// Makes what is sent from a recording (the trimming of the dictation service).
using Zuschneiden = std::function<Zuschnitt(const std::filesystem::path&)>;

// The command --nachreichen. Without `zuschneiden` each recording is sent as it is.
void nachreichen(const Zuschneiden& zuschneiden = {});

}  // namespace orvane
