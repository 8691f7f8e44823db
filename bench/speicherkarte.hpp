#pragma once
// The resident memory of a process by mapping, read from /proc/PID/smaps, for the memory benches.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace speicherkarte {

struct Abbildung {
    unsigned long von = 0, bis = 0;
    std::string name, rechte;
    long rss_kb = 0, pss_kb = 0;
};

inline std::vector<Abbildung> abbildungen(int pid) {
    std::ifstream ein("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Abbildung> alle;
    for (std::string z; std::getline(ein, z);) {
        const auto strich = z.find('-');
        if (strich != std::string::npos && strich < 17 && std::isxdigit(static_cast<unsigned char>(z[0])) &&
            z.find(':') > strich + 1) {
            Abbildung a;
            std::istringstream zeile(z);
            std::string bereich, rechte, versatz, geraet, inode;
            zeile >> bereich >> rechte >> versatz >> geraet >> inode;
            std::getline(zeile >> std::ws, a.name);
            a.rechte = rechte;
            a.von = std::stoul(bereich.substr(0, strich), nullptr, 16);
            a.bis = std::stoul(bereich.substr(strich + 1), nullptr, 16);
            alle.push_back(a);
        } else if (!alle.empty() && z.rfind("Rss:", 0) == 0) {
            alle.back().rss_kb = std::stol(z.substr(4));
        } else if (!alle.empty() && z.rfind("Pss:", 0) == 0) {
            alle.back().pss_kb = std::stol(z.substr(4));
        }
    }
    return alle;
}

// Anonymous mappings by kind. glibc gives each thread arena a 64 MB aligned reservation (its
// resident part at the start); a thread stack lies right above an inaccessible guard page.
inline std::string art(const std::vector<Abbildung>& alle, size_t i) {
    const auto& a = alle[i];
    if (!a.name.empty()) return a.name;
    constexpr unsigned long ARENA = 64ul << 20;
    if (a.rechte.starts_with("---")) return "[anon: reserved, no access]";
    if (a.von % ARENA == 0 && a.bis - a.von <= ARENA) return "[anon: malloc arena of a thread]";
    if (i > 0 && alle[i - 1].bis == a.von && alle[i - 1].name.empty() && alle[i - 1].rechte.starts_with("---"))
        return "[anon: thread stack]";
    return "[anon: other]";
}

// RSS in kB by kind: shared libraries, the program's own file, other files (fonts, caches),
// the anonymous kinds above.
inline std::map<std::string, long> nach_art(int pid) {
    const auto alle = abbildungen(pid);
    std::map<std::string, long> arten;
    for (size_t i = 0; i < alle.size(); ++i) {
        const std::string name = art(alle, i);
        std::string a = "other files";
        if (name.starts_with("[anon:") || name == "[heap]" || name == "[stack]") a = name;
        else if (name.starts_with("[")) a = "[kernel]";
        else if (const auto datei = std::filesystem::path(name).filename();
                 datei == "sprechwerk" || datei == "orvane_programm.so")
            a = "program files";
        else if (name.find(".so") != std::string::npos) a = "shared libraries";
        arten[a] += alle[i].rss_kb;
    }
    return arten;
}

// Every process's PID, from /proc.
inline std::vector<int> prozesse() {
    std::vector<int> p;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string n = e.path().filename();
        if (!n.empty() && std::all_of(n.begin(), n.end(), ::isdigit)) p.push_back(std::stoi(n));
    }
    return p;
}

// The PID of the process running the program file `programm`; -1 when none does.
inline int pid_von(const std::filesystem::path& programm) {
    const auto ziel = std::filesystem::canonical(programm);
    for (int pid : prozesse()) {
        std::error_code ec;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == ziel) return pid;
    }
    return -1;
}

inline void arten_zeigen(int pid) {
    std::printf("  by kind (RSS):");
    for (const auto& [a, kb] : nach_art(pid))
        if (kb >= 50) std::printf("  %s %.1f MB;", a.c_str(), kb / 1024.0);
    std::printf("\n");
}

}  // namespace speicherkarte
