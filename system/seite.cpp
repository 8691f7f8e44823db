#include "system/seite.hpp"

#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "plattform/prozess.hpp"

#include <fcntl.h>

#include <stdexcept>
#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

namespace {

std::string html_text(const std::string& s) {
    std::string aus;
    for (const char c : s) {
        switch (c) {
            case '&': aus += "&amp;"; break;
            case '<': aus += "&lt;"; break;
            case '>': aus += "&gt;"; break;
            case '"': aus += "&quot;"; break;
            case '\'': aus += "&#39;"; break;
            default: aus += c;
        }
    }
    return aus;
}

// The forwarding file: in the private runtime folder, else in the data folder.
fs::path weiterleitung_pfad() {
    try {
        return privater_laufzeitordner() / "orvane-seite.html";
    } catch (const std::runtime_error&) {
        return DATEN() / "seite.html";
    }
}

std::string weiterleitung_text(const std::string& adresse) {
    const std::string ziel = html_text(adresse);
    return "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + ziel + "\">\n<title>Orvane</title>\n<a href=\"" + ziel +
           "\">Orvane öffnen</a>\n";
}

}  // namespace

void seite_oeffnen(const std::string& adresse) {
    try {
        const fs::path pfad = weiterleitung_pfad();
        privat_schreiben(pfad, weiterleitung_text(adresse));
        prozess_warten({"xdg-open", "file://" + pfad.string()});
    } catch (const std::exception&) {
        // the opening tool's result is not looked at, a missing tool included
    }
}

void seite_wegraeumen(const std::string& adresse) {
    const fs::path pfad = weiterleitung_pfad();
    try {
        if (datei_rest(datei_oeffnen(pfad, O_RDONLY | O_NOFOLLOW), pfad) != weiterleitung_text(adresse)) return;
    } catch (const std::exception&) {
        return;  // none there, or none of ours
    }
    std::error_code ec;
    fs::remove(pfad, ec);
}

}  // namespace orvane
