#pragma once
// What the keyboard callback needs of the dictation control. `Sprechwerk` implements it; tests
// use a recording stand-in.

namespace orvane {

class Diktatsteuerung {
public:
    virtual ~Diktatsteuerung() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool abbrechen() = 0;
    // Ends a running recording without a trace and without a sound (a shortcut, not a dictation).
    virtual void verwerfen() = 0;
    virtual bool pause_um() = 0;
    // A recording is in progress (running or paused): the recorder exists.
    virtual bool laeuft() const = 0;
    virtual bool ist_pausiert() const = 0;
};

}  // namespace orvane
