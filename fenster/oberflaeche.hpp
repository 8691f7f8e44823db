#pragma once
// The control surface: the control server, the status item with its menu, the settings window,
// and the marker file through which a later start (and --oberflaeche) finds this instance.
// Main thread only, unless a member says otherwise.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

class Einstellungsfenster;
class Leiste;
class Steuerdienst;
class Zeitgeber;

class Oberflaeche {
public:
    // Starts the control server, the status item and the marker file. `beenden` runs on the main
    // thread when the user picks "Beenden" in the status item's menu. Throws std::exception at the
    // first failure; what was made before is taken down again.
    explicit Oberflaeche(std::function<void()> beenden);
    // The server stopped (its threads joined), the status item and the window gone. The marker
    // stays unless abschliessen() took it away.
    ~Oberflaeche();
    Oberflaeche(const Oberflaeche&) = delete;
    Oberflaeche& operator=(const Oberflaeche&) = delete;

    int port() const;
    // The page address of this instance.
    std::string adresse() const;

    // Shows the settings window: starts its process, or brings the running one's window to the
    // front. `gezeigt` (may be empty) learns on the main thread whether it stands in front (nothing)
    // or why not.
    void zeigen(std::function<void(const std::optional<std::string>&)> gezeigt = {});
    // Shows the window and prints "Fenster geöffnet.", or the line of the failure.
    void oeffnen();
    // Request thread: shows the window as zeigen() does and waits for the outcome, at most a few
    // seconds (nothing: it stands in front; else why not).
    std::optional<std::string> holen();
    // Opens the window once the main loop has run for a moment (a start without a terminal).
    void spaeter_oeffnen();

    // Writes the marker file with this instance's address (0600: it holds the token).
    void marke_schreiben() const;
    // Removes the marker file when it still holds this instance's address.
    void marke_entfernen() const;

    // From now until a save brings the service access, such a save ends the main loop. Answers,
    // once the loop has ended, whether that save came (rather than "Beenden").
    void auf_zugang_warten();
    bool zugang_gekommen() const { return !warten_auf_zugang_; }

    // The surface's part of the program's end: the marker removed, the clipboard handed over to a
    // clipboard manager.
    void abschliessen() const;

private:
    // Request thread: a save that brings the service access ends the first-run wait.
    void nach_speichern();
    // The tray's entry for the waiting recordings, from the pending folder as it is now.
    void wartende_zaehlen();

    std::function<void()> beenden_;
    std::atomic<bool> warten_auf_zugang_{false};
    // Set as the surface goes: a request waiting for the window gives up.
    std::atomic<bool> endet_{false};
    // Work queued for the main thread reaches the surface only while this lives.
    std::shared_ptr<int> lebt_ = std::make_shared<int>(0);
    std::unique_ptr<Leiste> leiste_;
    std::unique_ptr<Einstellungsfenster> fenster_;
    std::unique_ptr<Zeitgeber> oeffner_;
    std::unique_ptr<Zeitgeber> wartende_;  // keeps the tray's count of waiting recordings current
    // Last member: the server's request threads reach the members above until it is gone.
    std::unique_ptr<Steuerdienst> server_;
};

// The start-up's step for the control surface: the surface that runs since the first-run setup
// (its marker written again), or a new one, whose port is printed and, without a terminal, whose
// window opens 0.6 s after the main loop begins. A failure prints one line and answers nothing;
// dictation goes on without it.
std::unique_ptr<Oberflaeche> oberflaeche_anschliessen(std::unique_ptr<Oberflaeche> laufend,
                                                      std::function<void()> beenden);

enum class Ersteinrichtung { zugang_da, beendet, ohne_oberflaeche };

// First start without service access, without a terminal and with a display: the control surface
// alone (answered through `oberflaeche`), window open, no keyboard listener, running the main loop
// until the page saves a record with the service access (zugang_da) or `beenden` ends the loop
// first (beendet). ohne_oberflaeche when the control surface cannot start.
Ersteinrichtung zugang_abwarten(std::function<void()> beenden, std::unique_ptr<Oberflaeche>& oberflaeche);

}  // namespace orvane
