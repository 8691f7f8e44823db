#include "plattform/fokus.hpp"
#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"
#include "plattform/hauptschleife.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

namespace orvane {
namespace {

constexpr int GRENZE_MS = 350;
using Uhr = std::chrono::steady_clock;

// libatspi runs its bus connection on the default main context, so every call goes to the main
// thread.
using Objekt = CGriff<AtspiAccessible, g_object_unref>;
using Zustaende = CGriff<AtspiStateSet, g_object_unref>;
using Sammlung = CGriff<AtspiCollection, g_object_unref>;
using Regel = CGriff<AtspiMatchRule, g_object_unref>;
using Zeichen = CGriff<gchar, g_free>;

void fehler_frei(GError* e) { g_error_free(e); }
void ereignis_frei(AtspiEvent* e) { g_boxed_free(atspi_event_get_type(), e); }
void treffer_frei(GArray* a) {
    for (guint i = 0; i < a->len; ++i) g_object_unref(g_array_index(a, AtspiAccessible*, i));
    g_array_free(a, TRUE);
}
using Treffer = CGriff<GArray, treffer_frei>;

// A GError out-parameter that frees what it receives.
class Fehler {
public:
    GError** ziel() { return &roh_; }
    explicit operator bool() const { return roh_ != nullptr; }
    ~Fehler() { CGriff<GError, fehler_frei> frei(roh_); }
    Fehler() = default;
    Fehler(const Fehler&) = delete;
    Fehler& operator=(const Fehler&) = delete;

private:
    GError* roh_ = nullptr;
};

Objekt geteilt(AtspiAccessible* o) { return Objekt(static_cast<AtspiAccessible*>(g_object_ref(o))); }

// Without any bus address libatspi would start a bus of its own through autolaunch, or abort.
bool bus_denkbar() {
    if (std::getenv("AT_SPI_BUS_ADDRESS") || std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return laufzeit && std::filesystem::exists(std::filesystem::path(laufzeit) / "bus", ec);
}

// The element that last reported gaining the focus; main thread only.
Objekt& letzter_fokus() {
    static Objekt o;
    return o;
}

// Runs inside libatspi's dispatch: it must not call the bus.
void zustand_geaendert(AtspiEvent* roh, void*) {
    const CGriff<AtspiEvent, ereignis_frei> e(roh);
    if (e->source && e->detail1 == 1 && std::string_view(e->type) == "object:state-changed:focused")
        letzter_fokus() = geteilt(e->source);
}

bool atspi_bereit() {
    static int stand = -1;  // main thread only
    if (stand < 0) {
        stand = 0;
        if (bus_denkbar()) {
            atspi_set_timeout(GRENZE_MS, GRENZE_MS);
            if (atspi_init() == 0) {
                stand = 1;
                // Applications send state changes only while someone listens; they also keep
                // libatspi's cached states current. The listener stays for the life of the process.
                AtspiEventListener* hoerer = atspi_event_listener_new(zustand_geaendert, nullptr, nullptr);
                atspi_event_listener_register(hoerer, "object:state-changed:focused", nullptr);
                atspi_event_listener_register(hoerer, "object:state-changed:active", nullptr);
            }
        }
    }
    return stand == 1;
}

bool hat_zustand(AtspiAccessible* o, AtspiStateType zustand) {
    const Zustaende menge(atspi_accessible_get_state_set(o));
    return menge && atspi_state_set_contains(menge.get(), zustand);
}

Objekt kind(AtspiAccessible* o, int i) {
    Fehler f;
    return Objekt(atspi_accessible_get_child_at_index(o, i, f.ziel()));
}

int kinder(AtspiAccessible* o) {
    Fehler f;
    int n = atspi_accessible_get_child_count(o, f.ziel());
    return f ? 0 : n;
}

Objekt fokus_per_sammlung(AtspiAccessible* fenster) {
    const Sammlung sammlung(atspi_accessible_get_collection_iface(fenster));
    if (!sammlung) return Objekt();
    const Zustaende zustaende(atspi_state_set_new(nullptr));
    atspi_state_set_add(zustaende.get(), ATSPI_STATE_FOCUSED);
    const Regel regel(atspi_match_rule_new(zustaende.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                           ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                           ATSPI_Collection_MATCH_ALL, FALSE));
    Fehler f;
    const Treffer treffer(atspi_collection_get_matches(sammlung.get(), regel.get(),
                                                       ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, f.ziel()));
    if (!treffer || treffer->len == 0) return Objekt();
    return geteilt(g_array_index(treffer.get(), AtspiAccessible*, 0));
}

// Depth first through what is showing, for applications without the collection interface.
Objekt fokus_suchen(AtspiAccessible* o, Uhr::time_point ende) {
    const int n = kinder(o);
    for (int i = 0; i < n && Uhr::now() < ende; ++i) {
        Objekt k = kind(o, i);
        if (!k || !hat_zustand(k.get(), ATSPI_STATE_SHOWING)) continue;
        if (hat_zustand(k.get(), ATSPI_STATE_FOCUSED)) return k;
        if (Objekt tiefer = fokus_suchen(k.get(), ende)) return tiefer;
    }
    return Objekt();
}

Objekt fokus_finden() {
    if (Objekt& letzter = letzter_fokus(); letzter && hat_zustand(letzter.get(), ATSPI_STATE_FOCUSED) &&
                                           !hat_zustand(letzter.get(), ATSPI_STATE_DEFUNCT))
        return geteilt(letzter.get());
    const auto ende = Uhr::now() + std::chrono::milliseconds(GRENZE_MS);
    Objekt desktop(atspi_get_desktop(0));
    if (!desktop) return Objekt();
    const int apps = kinder(desktop.get());
    for (int a = 0; a < apps && Uhr::now() < ende; ++a) {
        Objekt app = kind(desktop.get(), a);
        if (!app) continue;
        const int fenster = kinder(app.get());
        for (int w = 0; w < fenster && Uhr::now() < ende; ++w) {
            Objekt f = kind(app.get(), w);
            if (!f || !hat_zustand(f.get(), ATSPI_STATE_ACTIVE)) continue;
            // Our own application would have to answer on the thread that is asking.
            Fehler fe;
            if (atspi_accessible_get_process_id(app.get(), fe.ziel()) == static_cast<guint>(::getpid())) break;
            if (hat_zustand(f.get(), ATSPI_STATE_FOCUSED)) return f;
            if (Objekt o = fokus_per_sammlung(f.get())) return o;
            return fokus_suchen(f.get(), ende);
        }
    }
    return Objekt();
}

Rollenart rollenart(AtspiRole r) {
    switch (r) {
    case ATSPI_ROLE_ENTRY:
        return Rollenart::textfeld;
    case ATSPI_ROLE_TEXT:
        return Rollenart::textbereich;
    case ATSPI_ROLE_TERMINAL:
        return Rollenart::terminal;
    case ATSPI_ROLE_COMBO_BOX:
        return Rollenart::auswahlfeld;
    default:
        return Rollenart::sonstige;
    }
}

Rolle rolle_von(AtspiRole r) {
    const Zeichen name(atspi_role_get_name(r));
    return {rollenart(r), name ? name.get() : "unbekannt"};
}

class AtspiElement final : public Fokuselement {
public:
    explicit AtspiElement(Objekt o) : o_(std::make_shared<Objekt>(std::move(o))) {}
    ~AtspiElement() override {
        im_hauptfaden([o = std::move(o_)] {});
    }

    std::optional<bool> wert_einstellbar() override {
        std::optional<bool> antwort;
        im_hauptfaden_warten([&] {
            if (hat_zustand(o_->get(), ATSPI_STATE_DEFUNCT)) return;
            const Zustaende menge(atspi_accessible_get_state_set(o_->get()));
            if (menge) antwort = atspi_state_set_contains(menge.get(), ATSPI_STATE_EDITABLE);
        });
        return antwort;
    }

    std::optional<Rolle> rolle() override {
        std::optional<Rolle> antwort;
        im_hauptfaden_warten([&] {
            AtspiRole r = roh();
            if (r != ATSPI_ROLE_INVALID) antwort = rolle_von(r);
        });
        return antwort;
    }

    bool terminal() override {
        bool ja = false;
        im_hauptfaden_warten([&] { ja = roh() == ATSPI_ROLE_TERMINAL; });
        return ja;
    }

private:
    AtspiRole roh() {
        Fehler f;
        AtspiRole r = atspi_accessible_get_role(o_->get(), f.ziel());
        return f ? ATSPI_ROLE_INVALID : r;
    }
    std::shared_ptr<Objekt> o_;
};

}  // namespace

void desktop::fokus_vorwaermen() {
    if (!ist_hauptfaden() || !bus_denkbar() || !atspi_bereit()) return;
    // One search fills libatspi's caches of the applications that run now, which it otherwise
    // fetches during the first paste.
    fokus_finden();
}

std::unique_ptr<Fokuselement> desktop::fokus_element() {
    std::unique_ptr<Fokuselement> element;
    im_hauptfaden_warten([&] {
        if (!bus_denkbar() || !atspi_bereit()) return;
        Objekt o = fokus_finden();
        if (o) element = std::make_unique<AtspiElement>(std::move(o));
    });
    return element;
}

}  // namespace orvane
