// Telling a Wayland session from an X11 one: WAYLAND_DISPLAY must name a compositor that takes a
// connection (a real listening socket here), and GDK_BACKEND can keep X11.
#include "basis/c_griff.hpp"
#include "plattform/sitzung.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

namespace orvane {
namespace {

Fd lauschen(const std::filesystem::path& pfad, bool annehmen) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, pfad.c_str(), sizeof(a.sun_path) - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    if (annehmen) {
        EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
    return fd;
}

TEST(Sitzung, WaylandNurWennDerCompositorAntwortet) {
    test::TempHeim heim;
    const std::string ordner = heim.pfad().string();
    const Fd compositor = lauschen(heim.pfad() / "wayland-1", true);
    const Fd verlassen = lauschen(heim.pfad() / "wayland-9", false);  // a socket nobody serves
    const std::string absolut = (heim.pfad() / "wayland-1").string();
    struct Fall {
        const char* anzeige;
        const char* laufzeit;
        const char* gdk;
        bool wayland;
    } faelle[] = {
        {"wayland-1", ordner.c_str(), nullptr, true},
        {absolut.c_str(), ordner.c_str(), nullptr, true},
        // GTK opens no Wayland display without a runtime folder, absolute socket path or not.
        {absolut.c_str(), nullptr, nullptr, false},
        {"wayland-1", ordner.c_str(), "", true},
        {"wayland-1", ordner.c_str(), "wayland,x11", true},
        {"wayland-1", ordner.c_str(), "x11", false},
        {"wayland-1", ordner.c_str(), "x11,wayland", false},
        {"wayland-9", ordner.c_str(), nullptr, false},
        {"wayland-5", ordner.c_str(), nullptr, false},
        {"wayland-1", nullptr, nullptr, false},
        {nullptr, ordner.c_str(), nullptr, false},
        {"", ordner.c_str(), nullptr, false},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(wayland_erreichbar(f.anzeige, f.laufzeit, f.gdk), f.wayland)
            << (f.anzeige ? f.anzeige : "(null)") << " " << (f.gdk ? f.gdk : "(null)");
}

}  // namespace
}  // namespace orvane
