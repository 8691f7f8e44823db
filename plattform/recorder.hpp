#pragma once
// The audio recorder: records an input of the sound server (its default one unless named) into an
// MPEG-4 audio file, can be paused and resumed into the same file, and meters the level. The method names follow the
// platform recorder that the rest of the program was designed against.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The settings a recorder is created with.
struct AufnahmeEinstellungen {
    std::uint32_t format = 0;  // four-character code, big-endian; only 'aac ' is recorded
    double abtastrate = 0.0;   // samples per second
    int kanaele = 0;           // only mono is recorded
    int qualitaet = 0;         // encoder quality step, 0 (lowest) to 127 (highest)
    // While recording, the file is written out each time this much audio has been coded (whole
    // coded frames, at least one): what a killed process loses, besides the frame being coded.
    double fragment_sekunden = 0.064;
};

// A recording that stopped taking samples because its file could not be written (a full disk).
struct Schreibabbruch {
    std::string grund;      // why, in German
    double sekunden = 0.0;  // the audio in the file: after stop() what the file at its path holds
};

// The level course of a recording: measured by the recorder while it records, or read from a
// finished file.
struct Pegelverlauf {
    std::vector<double> db;  // RMS level in dBFS of each stretch of `fenster` seconds, from the start
    double fenster = 0.0;    // seconds per stretch
    double raster = 0.0;     // seconds per coded frame: a cut can fall only between frames
    double sekunden = 0.0;   // the recording's length
    // Why the levels could not be read, in German. Empty with no levels: nothing was measured (no
    // sound library attached).
    std::string fehler;
};

// Main thread only, like the callers that drive it.
class Recorder {
public:
    virtual ~Recorder() = default;
    virtual void setMeteringEnabled(bool an) = 0;
    // Starts recording, or resumes a paused recording into the same file. Answers whether the
    // recording runs; only the first call can fail (no sound server, no input).
    virtual bool record() = 0;
    // Why the first record() failed, in German (e.g. no sound server, too many connections, no
    // input); empty while it has not failed or when the cause is unknown.
    virtual std::string startfehler() const { return {}; }
    // Whether the input it was created for was not there, so that it records from the default one.
    virtual bool quelle_ersetzt() const { return false; }
    // Halts without closing the file; the clock stands still.
    virtual void pause() = 0;
    // Ends the recording and closes the file.
    virtual void stop() = 0;
    // Seconds recorded so far, paused time not counted.
    virtual double currentTime() const = 0;
    // Takes the level of the samples since the previous update.
    virtual void updateMeters() = 0;
    // Average (RMS) and peak power of the last update in dBFS; -160.0 for silence or no data.
    virtual double averagePowerForChannel(int kanal) const = 0;
    virtual double peakPowerForChannel(int kanal) const = 0;
    // After stop(): the levels of all that went into the file, measured from the very samples
    // encoded (paused time not in it). Empty when the recorder does not measure them.
    virtual Pegelverlauf pegelverlauf() const { return {}; }
    // Set once a write into the file failed: from then on no sample is taken (currentTime stands
    // still) and the file keeps what reached it before. Nothing while all is written.
    virtual std::optional<Schreibabbruch> schreibabbruch() const { return std::nullopt; }
    // `melden` is called once, on the capture thread, when a write fails (at once when one has
    // failed already).
    virtual void bei_schreibabbruch(std::function<void()> melden) { (void)melden; }
};

struct RecorderAntwort {
    std::unique_ptr<Recorder> recorder;  // absent when it cannot be created
    std::string fehler;                  // then the reason, in German
};

// Creates a recorder for the file at `pfad` (created or replaced, 0600) that records from the
// sound server's input `quelle` (empty: the default input; one that is not there when the
// recording starts: the default input too, see quelle_ersetzt). Does not record yet.
// While it records, the file is a fragmented MPEG-4 file written out every `fragment_sekunden`,
// so that it stays readable up to its last fragment when the process dies; stop() turns it into a
// plain one (fertigen below).
RecorderAntwort recorder_anlegen(const std::filesystem::path& pfad, const AufnahmeEinstellungen& einstellungen,
                                 const std::string& quelle = "");

// A level meter on the input `quelle` (empty, or not there: the default input): a recorder that
// writes no file. Its level methods work as a recorder's; currentTime counts the samples taken.
RecorderAntwort pegelmesser_anlegen(const std::string& quelle, double abtastrate);

// An input of the sound server.
struct Tonquelle {
    std::string name;          // the server's name, as the setting `mikrofon` holds it
    std::string beschreibung;  // what the desktop shows
    bool monitor = false;      // the monitor of an output, not a microphone
};

// The inputs in the server's order, the monitors of outputs after all others, and the default
// one; `fehler` (German) when the server could not be asked.
struct Tonquellen {
    std::vector<Tonquelle> quellen;
    std::string fehler;
    std::string standard;  // the name of the server's default input
};
Tonquellen tonquellen();

// What became of a recording brought into its final form.
struct AufnahmeFertig {
    enum class Art {
        fertig,       // a plain MPEG-4 audio file now, `sekunden` long
        unlesbar,     // no audio in it (a recording killed before its first fragment, not a recording)
        unschreibbar  // the new file could not be written (a full disk): the file is as it was
    };
    Art art = Art::unschreibbar;
    double sekunden = 0.0;
    std::string fehler;  // for unlesbar and unschreibbar, in German
};

// Rewrites the recording at `pfad`, fragmented or plain, into a plain MPEG-4 audio file with its
// index, without encoding anew: what a finished recording looks like. The new file is written
// beside it (hidden, 0600) and then takes its place, so the file at `pfad` is either the old or
// the new one. A symbolic link is not followed.
AufnahmeFertig aufnahme_fertigen(const std::filesystem::path& pfad);

// The level course of the finished recording at `pfad`, read from its audio (decoded, nothing
// written).
Pegelverlauf aufnahme_pegel(const std::filesystem::path& pfad);

// Writes the part from `von` to `bis` seconds of the finished recording at `quelle` into a plain
// MPEG-4 audio file at `ziel` (created or replaced, 0600): the coded frames that hold that part are
// copied byte for byte, none encoded anew, with the one frame before them that the decoder needs
// for its first and the file's edit list hides. `sekunden` of the answer: the length written.
AufnahmeFertig aufnahme_ausschneiden(const std::filesystem::path& quelle, const std::filesystem::path& ziel,
                                     double von, double bis);

}  // namespace orvane
