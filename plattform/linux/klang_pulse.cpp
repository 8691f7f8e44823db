#include "plattform/desktop.hpp"
#include "plattform/klang.hpp"

#include "basis/c_griff.hpp"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

using ThreadSchleifeGriff = CGriff<pa_threaded_mainloop, pa_threaded_mainloop_free>;
using KontextGriff = CGriff<pa_context, pa_context_unref>;
using StromGriff = CGriff<pa_stream, pa_stream_unref>;
using VorgangGriff = CGriff<pa_operation, pa_operation_unref>;

// A sound as the server takes it: the sample format and the raw samples.
struct Klang {
    pa_sample_spec art{};
    std::vector<std::uint8_t> proben;
};

std::uint32_t klein_endian(const std::uint8_t* p, int bytes) {
    std::uint32_t w = 0;
    for (int i = bytes - 1; i >= 0; --i) w = (w << 8) | p[i];
    return w;
}

std::optional<pa_sample_format_t> probenformat(std::uint32_t kodierung, std::uint32_t bits) {
    constexpr std::uint32_t PCM = 1, FLIESSKOMMA = 3;
    if (kodierung == FLIESSKOMMA && bits == 32) return PA_SAMPLE_FLOAT32LE;
    if (kodierung != PCM) return std::nullopt;
    switch (bits) {
        case 8: return PA_SAMPLE_U8;
        case 16: return PA_SAMPLE_S16LE;
        case 24: return PA_SAMPLE_S24LE;
        case 32: return PA_SAMPLE_S32LE;
        default: return std::nullopt;
    }
}

// Reads a RIFF WAVE file; nothing when it is not one the server can take.
std::optional<Klang> wave_lesen(const std::filesystem::path& datei) {
    std::ifstream ein(datei, std::ios::binary);
    const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    Klang k;
    bool format_da = false;
    for (std::size_t pos = 12; pos + 8 <= d.size();) {
        const std::uint8_t* stueck = d.data() + pos;
        const std::size_t laenge = klein_endian(stueck + 4, 4);
        if (laenge > d.size() - pos - 8) return std::nullopt;
        if (std::memcmp(stueck, "fmt ", 4) == 0 && laenge >= 16) {
            const auto format = probenformat(klein_endian(stueck + 8, 2), klein_endian(stueck + 22, 2));
            if (!format) return std::nullopt;
            k.art = {*format, klein_endian(stueck + 12, 4), static_cast<std::uint8_t>(klein_endian(stueck + 10, 2))};
            format_da = pa_sample_spec_valid(&k.art) != 0;
        } else if (std::memcmp(stueck, "data", 4) == 0 && format_da) {
            k.proben.assign(stueck + 8, stueck + 8 + laenge - laenge % pa_frame_size(&k.art));
            if (k.proben.empty()) return std::nullopt;
            return k;
        }
        pos += 8 + laenge + (laenge & 1);  // chunks are padded to an even length
    }
    return std::nullopt;
}

// Holds the threaded main loop's lock for a scope. Never taken on the loop's own thread.
class Sperre {
public:
    explicit Sperre(pa_threaded_mainloop* s) : s_(s) { pa_threaded_mainloop_lock(s_); }
    ~Sperre() { pa_threaded_mainloop_unlock(s_); }
    Sperre(const Sperre&) = delete;
    Sperre& operator=(const Sperre&) = delete;

private:
    pa_threaded_mainloop* s_;
};

// Plays the sounds as samples of the sound server's own cache: each is uploaded once per
// connection, and every later play is one small request on the one connection. The connection is
// opened at the first need and opened again when the server went away.
// Everything below the lock is touched only with the main loop's lock held: by the callers under a
// Sperre, by the callbacks on the loop's thread, which hold it anyway.
class PulseKlaenge final : public Klangspieler {
public:
    PulseKlaenge() : schleife_(pa_threaded_mainloop_new()) {}

    ~PulseKlaenge() override {
        if (!schleife_ || !laeuft_) return;
        {
            Sperre s(schleife_.get());
            trennen();
        }
        pa_threaded_mainloop_stop(schleife_.get());
    }

    PulseKlaenge(const PulseKlaenge&) = delete;
    PulseKlaenge& operator=(const PulseKlaenge&) = delete;

    void spielen(const std::string& name, const std::filesystem::path& datei) override {
        if (!starten()) return;
        Sperre s(schleife_.get());
        auto klang = klaenge_.find(name);
        if (klang == klaenge_.end()) {
            auto gelesen = wave_lesen(datei);
            if (!gelesen) return;
            klang = klaenge_.emplace(name, std::move(*gelesen)).first;
        }
        if (!verbunden_oder_unterwegs()) neu_verbinden();
        Ladung& l = ladung(name);
        if (l.fertig && bereit()) {
            abspielen(l);
            return;
        }
        // At most a few plays wait for the connection or the upload: a burst is not replayed later.
        if (l.wartend < MAX_WARTEND) ++l.wartend;
        if (bereit() && !l.strom) hochladen(l);
    }

    void verbinden() override {
        if (!starten()) return;
        Sperre s(schleife_.get());
        if (!verbunden_oder_unterwegs()) neu_verbinden();
    }

private:
    static constexpr int MAX_WARTEND = 3;

    // One sound's sample on the current connection.
    struct Ladung {
        PulseKlaenge* spieler = nullptr;
        std::string name;
        StromGriff strom;  // the upload while it runs
        bool fertig = false;
        int wartend = 0;  // plays asked for before the sample was there
    };

    bool starten() {
        if (!schleife_) return false;
        std::call_once(gestartet_, [this] { laeuft_ = pa_threaded_mainloop_start(schleife_.get()) >= 0; });
        return laeuft_;
    }

    bool bereit() const { return kontext_ && pa_context_get_state(kontext_.get()) == PA_CONTEXT_READY; }

    bool verbunden_oder_unterwegs() const {
        return kontext_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(kontext_.get()));
    }

    Ladung& ladung(const std::string& name) {
        auto& l = ladungen_[name];
        if (!l) l = std::make_unique<Ladung>(Ladung{this, name, nullptr, false, 0});
        return *l;
    }

    void trennen() {
        for (auto& [name, l] : ladungen_)
            if (l->strom) pa_stream_set_state_callback(l->strom.get(), nullptr, nullptr);
        ladungen_.clear();
        if (!kontext_) return;
        pa_context_set_state_callback(kontext_.get(), nullptr, nullptr);
        pa_context_disconnect(kontext_.get());
        kontext_.reset();
    }

    // A new server knows none of the samples: they are uploaded again as they are asked for.
    void neu_verbinden() {
        std::map<std::string, int> wartend;
        for (const auto& [name, l] : ladungen_) wartend[name] = l->wartend;
        trennen();
        for (const auto& [name, n] : wartend) ladung(name).wartend = n;
        kontext_.reset(pa_context_new(pa_threaded_mainloop_get_api(schleife_.get()), "Orvane"));
        if (!kontext_) return;
        pa_context_set_state_callback(kontext_.get(), &PulseKlaenge::kontext_geaendert, this);
        if (pa_context_connect(kontext_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) kontext_.reset();
    }

    static void kontext_geaendert(pa_context* k, void* selbst) {
        auto* s = static_cast<PulseKlaenge*>(selbst);
        const pa_context_state_t zustand = pa_context_get_state(k);
        if (zustand == PA_CONTEXT_READY) {
            for (auto& [name, l] : s->ladungen_)
                if (l->wartend > 0 && !l->strom) s->hochladen(*l);
        } else if (!PA_CONTEXT_IS_GOOD(zustand)) {
            // Plays asked for while it connected stay silent; the next sound connects anew.
            for (auto& [name, l] : s->ladungen_) l->wartend = 0;
        }
    }

    void hochladen(Ladung& l) {
        const Klang& k = klaenge_.at(l.name);
        l.strom.reset(pa_stream_new(kontext_.get(), probenname(l.name).c_str(), &k.art, nullptr));
        if (!l.strom) return;
        pa_stream_set_state_callback(l.strom.get(), &PulseKlaenge::ladung_geaendert, &l);
        if (pa_stream_connect_upload(l.strom.get(), k.proben.size()) < 0) l.strom.reset();
    }

    static void ladung_geaendert(pa_stream* strom, void* ladung) {
        auto& l = *static_cast<Ladung*>(ladung);
        switch (pa_stream_get_state(strom)) {
            case PA_STREAM_READY: {
                const Klang& k = l.spieler->klaenge_.at(l.name);
                pa_stream_write(strom, k.proben.data(), k.proben.size(), nullptr, 0, PA_SEEK_RELATIVE);
                pa_stream_finish_upload(strom);
                break;
            }
            case PA_STREAM_TERMINATED:
                // The upload is done: the sample lives in the server's cache from now on.
                l.fertig = true;
                for (; l.wartend > 0; --l.wartend) l.spieler->abspielen(l);
                l.strom.reset();
                break;
            case PA_STREAM_FAILED:
                l.wartend = 0;
                l.strom.reset();
                break;
            default: break;
        }
    }

    void abspielen(Ladung& l) {
        VorgangGriff v(pa_context_play_sample(kontext_.get(), probenname(l.name).c_str(), nullptr, PA_VOLUME_NORM,
                                              &PulseKlaenge::gespielt, &l));
    }

    // A sample that someone took out of the cache is uploaded again at the next play.
    static void gespielt(pa_context*, int erfolg, void* ladung) {
        if (!erfolg) static_cast<Ladung*>(ladung)->fertig = false;
    }

    static std::string probenname(const std::string& name) { return "orvane-" + name; }

    // Destroyed last: the context and streams below are released first, under its lock.
    ThreadSchleifeGriff schleife_;
    std::once_flag gestartet_;
    bool laeuft_ = false;
    std::map<std::string, Klang> klaenge_;
    KontextGriff kontext_;
    std::map<std::string, std::unique_ptr<Ladung>> ladungen_;
};

}  // namespace

std::shared_ptr<Klangspieler> desktop::klangspieler_anlegen() { return std::make_shared<PulseKlaenge>(); }

}  // namespace orvane
