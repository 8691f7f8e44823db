#include "plattform/desktop.hpp"
#include "plattform/recorder.hpp"

#include "basis/c_griff.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#include <pulse/pulseaudio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvane {
namespace {

constexpr std::uint32_t AAC_CODE = 0x61616320;  // 'aac '
constexpr double STILLE_DB = -160.0;
// Samples of priming that FFmpeg's AAC encoder puts before the first real one.
constexpr std::int64_t AAC_VORLAUF = 1024;
// Blocks of 20 ms: every meter update of a 30 Hz reader still finds fresh samples, and the capture
// thread wakes only 50 times a second.
constexpr double BLOCK_SEKUNDEN = 0.02;
// How long the first record() waits for the sound server before it gives up.
constexpr auto VERBINDUNG_GRENZE = std::chrono::seconds(2);

void codec_frei(AVCodecContext* c) { avcodec_free_context(&c); }
void rahmen_frei(AVFrame* f) { av_frame_free(&f); }
void paket_frei(AVPacket* p) { av_packet_free(&p); }
void eingabe_frei(AVFormatContext* f) { avformat_close_input(&f); }

using FormatGriff = CGriff<AVFormatContext, avformat_free_context>;
using CodecGriff = CGriff<AVCodecContext, codec_frei>;
using RahmenGriff = CGriff<AVFrame, rahmen_frei>;
using PaketGriff = CGriff<AVPacket, paket_frei>;
using EingabeGriff = CGriff<AVFormatContext, eingabe_frei>;

// Options handed to a muxer, which takes out the ones it uses and may replace the dictionary.
struct Optionen {
    AVDictionary* d = nullptr;
    Optionen() = default;
    ~Optionen() { av_dict_free(&d); }
    Optionen(const Optionen&) = delete;
    Optionen& operator=(const Optionen&) = delete;
};
using SchleifenGriff = CGriff<pa_mainloop, pa_mainloop_free>;
using KontextGriff = CGriff<pa_context, pa_context_unref>;
using StromGriff = CGriff<pa_stream, pa_stream_unref>;

std::string av_text(int fehler) {
    char puffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(fehler, puffer, sizeof puffer);
    return puffer;
}

std::string schreibfehler(const std::filesystem::path& pfad, int fehler) {
    const std::string name = "„" + pfad.string() + "\"";
    if (fehler == AVERROR(EACCES) || fehler == AVERROR(EROFS)) return "keine Schreibrechte für " + name;
    if (fehler == AVERROR(ENOENT) || fehler == AVERROR(ENOTDIR)) return "den Ordner für " + name + " gibt es nicht";
    if (fehler == AVERROR(ENOSPC)) return "kein Platz für " + name;
    return name + " lässt sich nicht schreiben (" + av_text(fehler) + ")";
}

// The recording is the user's alone from its first byte: the encoder then writes into this file.
// A file of someone else's under the name (the temp folder is shared) is never written into.
void privat_anlegen(const std::filesystem::path& pfad) {
    Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw std::runtime_error(schreibfehler(pfad, AVERROR(errno)));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode))
        throw std::runtime_error(schreibfehler(pfad, AVERROR(EACCES)));
    if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0)
        throw std::runtime_error(schreibfehler(pfad, AVERROR(errno)));
}

// The sound server's error in German, with its own words behind. `verbunden`: whether the
// connection had been made before.
std::string tonserver_fehler(int fehler, bool verbunden) {
    std::string grund;
    switch (fehler) {
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER: grund = "kein Tonserver erreichbar"; break;
        case PA_ERR_CONNECTIONTERMINATED:
            // A server at its limit of clients accepts a connection and closes it at once.
            grund = verbunden ? "der Tonserver hat die Verbindung beendet"
                              : "der Tonserver nimmt keine Verbindung an — zu viele Verbindungen offen?";
            break;
        case PA_ERR_NOENTITY: {
            const char* eingang = std::getenv("PULSE_SOURCE");
            grund = eingang ? "den Eingang „" + std::string(eingang) + "\" gibt es nicht"
                            : "der Tonserver hat keinen Eingang";
            break;
        }
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY: grund = "kein Zugriff auf den Tonserver"; break;
        case PA_ERR_TIMEOUT: grund = "der Tonserver antwortet nicht"; break;
        default: grund = "Fehler des Tonservers"; break;
    }
    return grund + " (" + pa_strerror(fehler) + ")";
}

double dbfs(double wert) { return wert > 0.0 ? std::max(STILLE_DB, 20.0 * std::log10(wert)) : STILLE_DB; }

int bitrate(int qualitaet) {
    // Quality steps of the platform (min, low, medium, high, max) as AAC bit rates for 16 kHz mono.
    if (qualitaet >= 127) return 64000;
    if (qualitaet >= 96) return 48000;
    if (qualitaet >= 64) return 32000;
    if (qualitaet >= 32) return 24000;
    return 16000;
}

// A plain MPEG-4 audio file being written, the form that is sent: one audio stream, its index at
// the end, the encoder's priming hidden by an edit list.
class GlatteDatei {
public:
    GlatteDatei(const std::filesystem::path& ziel, const AVCodecParameters* art, AVRational takt) : ziel_(ziel) {
        AVFormatContext* roh = nullptr;
        int r = avformat_alloc_output_context2(&roh, nullptr, "ipod", ziel.c_str());
        if (r < 0 || !roh) throw std::runtime_error("MPEG-4-Ausgabe fehlt (" + av_text(r) + ")");
        format_.reset(roh);
        strom_ = avformat_new_stream(format_.get(), nullptr);
        if (!strom_ || avcodec_parameters_copy(strom_->codecpar, art) < 0)
            throw std::runtime_error("kein Speicher für die Aufnahme");
        strom_->codecpar->codec_tag = 0;
        strom_->time_base = takt;
        privat_anlegen(ziel);
        if ((r = avio_open(&format_->pb, ziel.c_str(), AVIO_FLAG_WRITE)) < 0) throw std::runtime_error(schreibfehler(ziel, r));
        if ((r = avformat_write_header(format_.get(), nullptr)) < 0) {
            avio_closep(&format_->pb);  // no destructor runs for a constructor that throws
            throw std::runtime_error(schreibfehler(ziel, r));
        }
    }
    ~GlatteDatei() {
        if (format_->pb) avio_closep(&format_->pb);
    }
    GlatteDatei(const GlatteDatei&) = delete;
    GlatteDatei& operator=(const GlatteDatei&) = delete;

    // Writes a packet whose times count in `takt`, moved by `versatz` of those.
    void paket(AVPacket* p, AVRational takt, std::int64_t versatz = 0) {
        if (p->pts != AV_NOPTS_VALUE) p->pts += versatz;
        if (p->dts != AV_NOPTS_VALUE) p->dts += versatz;
        av_packet_rescale_ts(p, takt, strom_->time_base);
        p->stream_index = strom_->index;
        p->pos = -1;
        const int r = av_interleaved_write_frame(format_.get(), p);
        if (r < 0) throw std::runtime_error(schreibfehler(ziel_, r));
    }

    // Writes the index and closes the file; throws when anything did not reach the disk.
    void abschliessen() {
        int r = av_write_trailer(format_.get());
        if (r < 0) throw std::runtime_error(schreibfehler(ziel_, r));
        avio_flush(format_->pb);
        if ((r = format_->pb->error) < 0) throw std::runtime_error(schreibfehler(ziel_, r));
        avio_closep(&format_->pb);
    }

private:
    std::filesystem::path ziel_;
    FormatGriff format_;
    AVStream* strom_ = nullptr;  // owned by format_
};

// The hidden name beside a recording under which its plain form is written before it takes the
// recording's place.
std::filesystem::path zwischenname(const std::filesystem::path& pfad) {
    return pfad.parent_path() / ("." + pfad.filename().string() + ".neu");
}

// Sums of squares, peak and count of a stretch of samples.
struct Messung {
    double quadrate = 0.0;
    double spitze = 0.0;
    std::size_t anzahl = 0;
};

double rms_db(const Messung& m) {
    return m.anzahl > 0 ? dbfs(std::sqrt(m.quadrate / static_cast<double>(m.anzahl))) : STILLE_DB;
}

// Owns the output file: the muxer, the AAC encoder and the samples that wait for a full frame.
// Touched by the capture thread while it runs and by the owner only after it has ended.
class Kodierer {
public:
    Kodierer(const std::filesystem::path& pfad, const AufnahmeEinstellungen& e) {
        AVFormatContext* roh = nullptr;
        int r = avformat_alloc_output_context2(&roh, nullptr, "ipod", pfad.c_str());
        if (r < 0 || !roh) throw std::runtime_error("MPEG-4-Ausgabe fehlt (" + av_text(r) + ")");
        format_.reset(roh);

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw std::runtime_error("kein AAC-Kodierer vorhanden");
        codec_.reset(avcodec_alloc_context3(codec));
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = static_cast<int>(e.abtastrate);
        codec_->bit_rate = bitrate(e.qualitaet);
        codec_->time_base = {1, codec_->sample_rate};
        av_channel_layout_default(&codec_->ch_layout, 1);
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The default coder spends several times the CPU for no audible gain on speech.
        av_opt_set(codec_->priv_data, "aac_coder", "fast", 0);
        if ((r = avcodec_open2(codec_.get(), codec, nullptr)) < 0)
            throw std::runtime_error("AAC-Kodierer startet nicht (" + av_text(r) + ")");

        strom_ = avformat_new_stream(format_.get(), nullptr);
        if (!strom_) throw std::runtime_error("kein Speicher für die Aufnahme");
        strom_->time_base = codec_->time_base;
        avcodec_parameters_from_context(strom_->codecpar, codec_.get());

        privat_anlegen(pfad);
        if ((r = avio_open(&format_->pb, pfad.c_str(), AVIO_FLAG_WRITE)) < 0)
            throw std::runtime_error(schreibfehler(pfad, r));
        datei_offen_ = true;
        pfad_ = pfad;
        // Short fragments, each written out at once: a process that dies loses only the fragment
        // being gathered, and what is on disk stays readable without an index at the end. The
        // fragments are cut here (frag_custom), as soon as enough frames are coded, not when the
        // next frame arrives.
        const double rahmen_sekunden = static_cast<double>(codec_->frame_size) / codec_->sample_rate;
        fragment_rahmen_ = std::max(1, static_cast<int>(std::ceil(e.fragment_sekunden / rahmen_sekunden - 1e-6)));
        format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        Optionen optionen;
        av_dict_set(&optionen.d, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
        if ((r = avformat_write_header(format_.get(), &optionen.d)) < 0)
            throw std::runtime_error(schreibfehler(pfad, r));
        avio_flush(format_->pb);
        kopf_ = true;
        rahmen_.reset(av_frame_alloc());
        paket_.reset(av_packet_alloc());
    }

    ~Kodierer() { schliessen(); }

    // Takes samples in; false once a write into the file has failed (see fehler()), and then
    // nothing more is taken.
    bool hinein(const float* proben, std::size_t n) {
        if (!fehler_.empty()) return false;
        messen(proben, n);
        warten_.insert(warten_.end(), proben, proben + n);
        const auto groesse = static_cast<std::size_t>(codec_->frame_size);
        std::size_t ab = 0;
        while (warten_.size() - ab >= groesse) {
            kodieren(warten_.data() + ab, groesse);
            ab += groesse;
        }
        warten_.erase(warten_.begin(), warten_.begin() + static_cast<std::ptrdiff_t>(ab));
        return fehler_.empty();
    }

    // Encodes the rest, writes the index and closes the file. Idempotent. After a failed write
    // nothing more goes into the file: it ends with its last whole fragment.
    void schliessen() {
        if (!datei_offen_) return;
        if (kopf_) {
            if (!warten_.empty()) kodieren(warten_.data(), warten_.size());
            warten_.clear();
            senden(nullptr);
            if (fehler_.empty()) av_write_trailer(format_.get());
        }
        avio_closep(&format_->pb);
        datei_offen_ = false;
    }

    // After schliessen(): writes the plain file from the packets kept and lets it take the place
    // of the fragmented one at `pfad`; false when that failed (a full disk): the fragmented file
    // then stays, readable, for the start-up of the dictation service to try again.
    bool glatt_ablegen(const std::filesystem::path& pfad) {
        const std::filesystem::path neu = zwischenname(pfad);
        std::error_code ec;
        bool ok = true;
        try {
            GlatteDatei datei(neu, strom_->codecpar, codec_->time_base);
            for (const PaketGriff& p : pakete_) datei.paket(p.get(), codec_->time_base);
            datei.abschliessen();
            std::filesystem::rename(neu, pfad);
        } catch (const std::exception&) {
            std::filesystem::remove(neu, ec);
            ok = false;
        }
        pakete_.clear();
        return ok;
    }

    // Why a write into the file failed; empty while none has. Written by the thread that feeds
    // the encoder before hinein() answers false.
    const std::string& fehler() const { return fehler_; }

    // Seconds of audio in the fragments that reached the file (the encoder's priming not counted).
    double gesichert() const {
        const double proben = static_cast<double>(gesichert_.load()) * codec_->frame_size - AAC_VORLAUF;
        return std::max(0.0, proben / codec_->sample_rate);
    }

    // Seconds of all samples taken in.
    double genommen() const { return static_cast<double>(genommen_) / codec_->sample_rate; }

    // After schliessen(): the levels of all samples taken in, a quarter frame each.
    Pegelverlauf pegelverlauf() const {
        Pegelverlauf v;
        v.db = pegel_;
        if (stueck_.anzahl > 0) v.db.push_back(rms_db(stueck_));
        const double rate = codec_->sample_rate;
        v.fenster = static_cast<double>(pegel_fenster()) / rate;
        v.raster = static_cast<double>(codec_->frame_size) / rate;
        v.sekunden = static_cast<double>(genommen_) / rate;
        return v;
    }

private:
    std::size_t pegel_fenster() const { return static_cast<std::size_t>(std::max(1, codec_->frame_size / 4)); }

    void messen(const float* proben, std::size_t n) {
        const std::size_t fenster = pegel_fenster();
        for (std::size_t i = 0; i < n; ++i) {
            stueck_.quadrate += static_cast<double>(proben[i]) * proben[i];
            if (++stueck_.anzahl == fenster) {
                pegel_.push_back(rms_db(stueck_));
                stueck_ = {};
            }
        }
        genommen_ += static_cast<std::int64_t>(n);
    }

    void kodieren(const float* proben, std::size_t n) {
        AVFrame* f = rahmen_.get();
        av_frame_unref(f);
        f->nb_samples = static_cast<int>(n);
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = codec_->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &codec_->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) return;
        std::copy(proben, proben + n, reinterpret_cast<float*>(f->data[0]));
        // Timestamps count only fed samples: a pause leaves no gap in the file.
        f->pts = gefuettert_;
        gefuettert_ += static_cast<std::int64_t>(n);
        senden(f);
    }

    void senden(AVFrame* f) {
        if (avcodec_send_frame(codec_.get(), f) < 0) return;
        while (avcodec_receive_packet(codec_.get(), paket_.get()) == 0) {
            // Kept for the plain file at the end (some kilobytes a second), with the encoder's
            // own times: that file comes out as a plain recording always did.
            if (AVPacket* kopie = av_packet_clone(paket_.get())) pakete_.emplace_back(kopie);
            if (!fehler_.empty()) {
                av_packet_unref(paket_.get());
                continue;
            }
            av_packet_rescale_ts(paket_.get(), codec_->time_base, strom_->time_base);
            paket_->stream_index = strom_->index;
            const int r = av_interleaved_write_frame(format_.get(), paket_.get());
            if (r < 0) {
                gescheitert(r);
                continue;
            }
            if (++im_fragment_ >= fragment_rahmen_) fragment_schreiben();
        }
    }

    // Writes out the fragment gathered so far, and hands it to the kernel.
    void fragment_schreiben() {
        int r = av_write_frame(format_.get(), nullptr);
        if (r >= 0 && format_->pb->error < 0) r = format_->pb->error;
        if (r < 0) {
            gescheitert(r);
            return;
        }
        gesichert_ += im_fragment_;
        im_fragment_ = 0;
    }

    void gescheitert(int r) {
        if (fehler_.empty()) fehler_ = schreibfehler(pfad_, r);
    }

    FormatGriff format_;
    CodecGriff codec_;
    AVStream* strom_ = nullptr;  // owned by format_
    RahmenGriff rahmen_;
    PaketGriff paket_;
    std::vector<PaketGriff> pakete_;
    std::vector<float> warten_;
    std::int64_t gefuettert_ = 0;
    std::vector<double> pegel_;  // of each quarter frame taken in
    Messung stueck_;             // the quarter frame being taken in
    std::int64_t genommen_ = 0;  // samples taken in
    bool datei_offen_ = false;
    bool kopf_ = false;
    std::filesystem::path pfad_;
    int fragment_rahmen_ = 1;               // coded frames per fragment
    int im_fragment_ = 0;                   // frames in the fragment being gathered
    std::atomic<std::int64_t> gesichert_{0};  // frames in fragments written out
    std::string fehler_;                    // why a write failed
};

// Copies the audio packets of a recording, fragmented or plain, into a plain MPEG-4 file.
class Umschreiben {
public:
    explicit Umschreiben(const std::filesystem::path& pfad) : pfad_(pfad) {}

    // Opens the recording; false (with `fehler` set) when it holds no audio stream. `nur_kopf`: the
    // packets are only copied, so a plain file's header, which lists every frame, is enough; the
    // probe by a decoder (and the guess of the format) costs a process that has not decoded for a
    // while milliseconds. A fragmented file (cut off while recording) is probed all the same.
    bool oeffnen(bool nur_kopf = false) {
        struct stat st{};
        if (::lstat(pfad_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nein("keine gewöhnliche Datei");
        AVFormatContext* roh = nullptr;
        // The recorder writes MPEG-4 only; anything else is still recognised by its content.
        int r = nur_kopf ? avformat_open_input(&roh, pfad_.c_str(), av_find_input_format("mov"), nullptr) : -1;
        if (r < 0) r = avformat_open_input(&roh, pfad_.c_str(), nullptr, nullptr);
        if (r < 0) return nein(av_text(r));
        ein_.reset(roh);
        if (nur_kopf) {
            spur_ = av_find_best_stream(ein_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (spur_ >= 0 && ein_->streams[spur_]->nb_frames > 0) return true;
        }
        if ((r = avformat_find_stream_info(ein_.get(), nullptr)) < 0) return nein(av_text(r));
        spur_ = av_find_best_stream(ein_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (spur_ < 0) return nein("keine Tonspur");
        return true;
    }

    // Writes the plain file at `ziel`; throws std::runtime_error naming a write failure. Answers
    // the seconds of audio copied (0 when there was none).
    double schreiben(const std::filesystem::path& ziel) {
        const AVStream* quelle = ein_->streams[spur_];
        GlatteDatei datei(ziel, quelle->codecpar, quelle->time_base);
        PaketGriff paket(av_packet_alloc());
        std::int64_t anfang = AV_NOPTS_VALUE, ende = AV_NOPTS_VALUE, versatz = 0;
        // A file cut off inside a fragment ends with a read error: what came before is kept.
        while (av_read_frame(ein_.get(), paket.get()) >= 0) {
            if (paket->stream_index == spur_ && paket->pts != AV_NOPTS_VALUE) {
                if (anfang == AV_NOPTS_VALUE) {
                    anfang = paket->pts;
                    // A fragmented recording starts with the encoder's priming at time 0; moved
                    // before 0, the plain file hides it as a finished recording does.
                    if (anfang >= 0) versatz = -av_rescale_q(AAC_VORLAUF, {1, quelle->codecpar->sample_rate}, quelle->time_base);
                }
                ende = std::max(ende, paket->pts + paket->duration);
                datei.paket(paket.get(), quelle->time_base, versatz);
            }
            av_packet_unref(paket.get());
        }
        datei.abschliessen();
        if (anfang == AV_NOPTS_VALUE) return 0.0;
        return static_cast<double>(ende + versatz - std::max<std::int64_t>(anfang + versatz, 0)) * av_q2d(quelle->time_base);
    }

    const std::string& fehler() const { return fehler_; }
    AVFormatContext* eingabe() const { return ein_.get(); }
    int spur() const { return spur_; }

private:
    bool nein(std::string grund) {
        fehler_ = "„" + pfad_.filename().string() + "\" ist keine lesbare Aufnahme (" + grund + ")";
        return false;
    }

    std::filesystem::path pfad_;
    EingabeGriff ein_;
    int spur_ = -1;
    std::string fehler_;
};

// Errors are reported in German by the callers; FFmpeg's own notes would only clutter the output.
void ffmpeg_still() {
    static std::once_flag still;
    std::call_once(still, [] { av_log_set_level(AV_LOG_QUIET); });
}

AufnahmeFertig fertigen(const std::filesystem::path& pfad) {
    using Art = AufnahmeFertig::Art;
    ffmpeg_still();
    Umschreiben u(pfad);
    if (!u.oeffnen()) return {Art::unlesbar, 0.0, u.fehler()};
    const std::filesystem::path neu = zwischenname(pfad);
    std::error_code ec;
    try {
        const double sekunden = u.schreiben(neu);
        if (sekunden <= 0.0) {
            std::filesystem::remove(neu, ec);
            return {Art::unlesbar, 0.0, "„" + pfad.filename().string() + "\" enthält keinen Ton"};
        }
        std::filesystem::rename(neu, pfad);
        return {Art::fertig, sekunden, {}};
    } catch (const std::exception& e) {
        std::filesystem::remove(neu, ec);
        return {Art::unschreibbar, 0.0, e.what()};
    }
}

// Decodes the recording's audio and measures it in stretches of a quarter frame (16 ms at 16 kHz).
class Pegelleser {
public:
    explicit Pegelleser(const Umschreiben& u) : u_(u) {}

    Pegelverlauf lesen() {
        const AVStream* strom = u_.eingabe()->streams[u_.spur()];
        const AVCodec* codec = avcodec_find_decoder(strom->codecpar->codec_id);
        if (!codec) return nein("kein Dekodierer für diese Tonspur");
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), strom->codecpar) < 0)
            return nein("kein Speicher für den Dekodierer");
        if (const int r = avcodec_open2(codec_.get(), codec, nullptr); r < 0) return nein(av_text(r));
        const int rate = strom->codecpar->sample_rate;
        if (rate <= 0) return nein("keine Abtastrate");
        const int rahmen = strom->codecpar->frame_size > 0 ? strom->codecpar->frame_size : 1024;
        fenster_ = std::max(1, rahmen / 4);
        rahmen_.reset(av_frame_alloc());
        PaketGriff paket(av_packet_alloc());
        if (!rahmen_ || !paket) return nein("kein Speicher für den Dekodierer");
        while (av_read_frame(u_.eingabe(), paket.get()) >= 0) {
            const bool unsere = paket->stream_index == u_.spur();
            const int r = unsere ? avcodec_send_packet(codec_.get(), paket.get()) : 0;
            av_packet_unref(paket.get());
            if (r < 0 && r != AVERROR(EAGAIN)) return nein(av_text(r));
            if (unsere && !abholen()) return nein(fehler_);
        }
        avcodec_send_packet(codec_.get(), nullptr);
        if (!abholen()) return nein(fehler_);
        if (jetzt_.anzahl > 0) v_.db.push_back(rms_db(jetzt_));
        if (proben_ == 0) return nein("kein Ton darin");
        v_.fenster = static_cast<double>(fenster_) / rate;
        v_.raster = static_cast<double>(rahmen) / rate;
        v_.sekunden = static_cast<double>(proben_) / rate;
        return std::move(v_);
    }

private:
    // Takes every decoded frame waiting; false on a decoding error or a sample format not known.
    bool abholen() {
        for (;;) {
            const int r = avcodec_receive_frame(codec_.get(), rahmen_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                fehler_ = av_text(r);
                return false;
            }
            const auto art = static_cast<AVSampleFormat>(rahmen_->format);
            if (art != AV_SAMPLE_FMT_FLTP && art != AV_SAMPLE_FMT_FLT) {
                fehler_ = "unbekanntes Probenformat";
                return false;
            }
            // The first channel alone: the recordings are mono, and interleaved data steps over the rest.
            const int schritt = art == AV_SAMPLE_FMT_FLT ? rahmen_->ch_layout.nb_channels : 1;
            const auto* p = reinterpret_cast<const float*>(rahmen_->data[0]);
            for (int i = 0; i < rahmen_->nb_samples; ++i) {
                const double x = p[static_cast<std::ptrdiff_t>(i) * schritt];
                jetzt_.quadrate += x * x;
                if (++jetzt_.anzahl == static_cast<std::size_t>(fenster_)) {
                    v_.db.push_back(rms_db(jetzt_));
                    jetzt_ = {};
                }
            }
            proben_ += rahmen_->nb_samples;
            av_frame_unref(rahmen_.get());
        }
    }

    Pegelverlauf nein(const std::string& grund) {
        Pegelverlauf v;
        v.fehler = grund;
        return v;
    }

    const Umschreiben& u_;
    CodecGriff codec_;
    RahmenGriff rahmen_;
    Pegelverlauf v_;
    Messung jetzt_;
    int fenster_ = 1;
    std::int64_t proben_ = 0;
    std::string fehler_;
};

Pegelverlauf pegel_lesen(const std::filesystem::path& pfad) {
    ffmpeg_still();
    Umschreiben u(pfad);
    if (!u.oeffnen()) {
        Pegelverlauf v;
        v.fehler = u.fehler();
        return v;
    }
    Pegelleser leser(u);
    return leser.lesen();
}

// Copies the frames that hold [von, bis) seconds, and the one before them, which primes the decoder:
// moved to start one frame before 0, it is hidden by the edit list as the encoder's priming is.
AufnahmeFertig ausschneiden(const std::filesystem::path& quelle, const std::filesystem::path& ziel, double von,
                            double bis) {
    using Art = AufnahmeFertig::Art;
    ffmpeg_still();
    Umschreiben u(quelle);
    if (!u.oeffnen(true)) return {Art::unlesbar, 0.0, u.fehler()};
    const AVStream* strom = u.eingabe()->streams[u.spur()];
    const AVRational takt = strom->time_base;
    std::vector<PaketGriff> pakete;
    for (PaketGriff p(av_packet_alloc()); p && av_read_frame(u.eingabe(), p.get()) >= 0; p.reset(av_packet_alloc())) {
        if (p->stream_index == u.spur() && p->pts != AV_NOPTS_VALUE) pakete.push_back(std::move(p));
        else av_packet_unref(p.get());
    }
    const std::int64_t a = av_rescale_q(std::llround(von * 1e6), {1, 1000000}, takt);
    const std::int64_t b = av_rescale_q(std::llround(bis * 1e6), {1, 1000000}, takt);
    // The first frame that reaches past `von`, the last that begins before `bis`.
    std::size_t erstes = pakete.size(), letztes = 0;
    for (std::size_t i = 0; i < pakete.size(); ++i) {
        const AVPacket* p = pakete[i].get();
        if (erstes == pakete.size() && p->pts + p->duration > a) erstes = i;
        if (p->pts < b) letztes = i;
    }
    if (erstes >= pakete.size() || letztes < erstes) return {Art::unlesbar, 0.0, "der Ausschnitt enthält keinen Ton"};
    const std::size_t vorlauf = erstes > 0 ? erstes - 1 : erstes;
    const std::int64_t versatz = -pakete[erstes]->pts;
    const AVPacket* ende = pakete[letztes].get();
    const double sekunden = static_cast<double>(ende->pts + ende->duration + versatz) * av_q2d(takt);
    std::error_code ec;
    try {
        GlatteDatei datei(ziel, strom->codecpar, takt);
        for (std::size_t i = vorlauf; i <= letztes; ++i) datei.paket(pakete[i].get(), takt, versatz);
        datei.abschliessen();
    } catch (const std::exception& e) {
        std::filesystem::remove(ziel, ec);
        return {Art::unschreibbar, 0.0, e.what()};
    }
    return {Art::fertig, sekunden, {}};
}

class PulseRecorder final : public Recorder {
public:
    PulseRecorder(const std::filesystem::path& pfad, const AufnahmeEinstellungen& e, std::string quelle)
        : rate_(e.abtastrate), pfad_(pfad), quelle_(std::move(quelle)), schleife_(pa_mainloop_new()) {
        kodierer_.emplace(pfad, e);
    }

    // A level meter: the same capture and meters, no file.
    PulseRecorder(double abtastrate, std::string quelle)
        : rate_(abtastrate), quelle_(std::move(quelle)), schleife_(pa_mainloop_new()) {}

    ~PulseRecorder() override { aufnahme_beenden(); }

    void setMeteringEnabled(bool an) override { messen_ = an; }

    bool record() override {
        if (gestartet_) {
            pausiert_ = false;
            return !beendet_;
        }
        if (beendet_) return false;
        gestartet_ = true;
        pausiert_ = false;
        std::promise<bool> bereit;
        auto antwort = bereit.get_future();
        faden_ = std::thread([this, b = std::move(bereit)]() mutable { aufnehmen(std::move(b)); });
        if (antwort.wait_for(VERBINDUNG_GRENZE) != std::future_status::ready || !antwort.get()) {
            aufnahme_beenden();
            if (startfehler_.empty()) startfehler_ = "der Tonserver antwortet nicht innerhalb von zwei Sekunden";
            return false;
        }
        return true;
    }

    std::string startfehler() const override { return startfehler_; }

    bool quelle_ersetzt() const override { return ersetzt_; }

    void pause() override {
        {
            // A block being taken in finishes first: from here on the clock stands still.
            std::lock_guard lock(block_riegel_);
            pausiert_ = true;
        }
        std::lock_guard lock(mess_riegel_);
        jetzt_ = letzter_block_ = {};
    }

    void stop() override { aufnahme_beenden(); }

    double currentTime() const override { return static_cast<double>(proben_.load()) / rate_; }

    Pegelverlauf pegelverlauf() const override {
        return beendet_ && kodierer_ ? kodierer_->pegelverlauf() : Pegelverlauf{};
    }

    std::optional<Schreibabbruch> schreibabbruch() const override {
        if (!abgebrochen_) return std::nullopt;
        return Schreibabbruch{kodierer_->fehler(), beendet_ ? datei_sekunden_ : kodierer_->gesichert()};
    }

    void bei_schreibabbruch(std::function<void()> melden) override {
        {
            std::lock_guard lock(abbruch_riegel_);
            if (!abgebrochen_) {
                abbruch_melden_ = std::move(melden);
                return;
            }
        }
        if (melden) melden();
    }

    void updateMeters() override {
        if (!messen_) return;
        std::lock_guard lock(mess_riegel_);
        // Two readers (the pill's tick and a row printer) can update within one block; the later
        // one then measures the newest block again instead of reporting silence.
        const Messung& m = jetzt_.anzahl > 0 ? jetzt_ : letzter_block_;
        mittel_db_ = rms_db(m);
        spitze_db_ = m.anzahl > 0 ? dbfs(m.spitze) : STILLE_DB;
        jetzt_ = {};
    }

    double averagePowerForChannel(int) const override {
        std::lock_guard lock(mess_riegel_);
        return mittel_db_;
    }

    double peakPowerForChannel(int) const override {
        std::lock_guard lock(mess_riegel_);
        return spitze_db_;
    }

private:
    // The capture thread: connects, then feeds every block to the meters and, unless paused, to
    // the file. Everything of PulseAudio lives and dies on this thread, except the main loop
    // object, which the owner needs for the wake-up.
    void aufnehmen(std::promise<bool> bereit) {
        bool gemeldet = false;
        bool verbunden = false;
        pa_mainloop* schleife = schleife_.get();
        KontextGriff kontext(pa_context_new(pa_mainloop_get_api(schleife), "Orvane"));
        // The cause is written before the answer is handed over, which orders it for the owner.
        auto melden = [&](bool ok) {
            if (gemeldet) return;
            if (!ok && kontext) startfehler_ = tonserver_fehler(pa_context_errno(kontext.get()), verbunden);
            bereit.set_value(ok);
            gemeldet = true;
        };
        StromGriff strom;
        if (!kontext) {
            startfehler_ = "keine Verbindung zum Tonserver möglich (kein Speicher)";
            melden(false);
            return;
        }
        if (pa_context_connect(kontext.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            melden(false);
            return;
        }
        while (!ende_) {
            if (pa_mainloop_iterate(schleife, 1, nullptr) < 0) break;
            auto zustand = pa_context_get_state(kontext.get());
            if (!PA_CONTEXT_IS_GOOD(zustand)) break;
            if (zustand == PA_CONTEXT_READY && !strom) {
                verbunden = true;
                strom = strom_oeffnen(kontext.get());
                if (!strom) break;
            }
            if (strom) {
                auto s = pa_stream_get_state(strom.get());
                if (!PA_STREAM_IS_GOOD(s) && ersatz_noetig(kontext.get())) {
                    // The chosen input is gone (unplugged, renamed): the default one records.
                    ersetzt_ = true;
                    strom = strom_oeffnen(kontext.get());
                    if (!strom) break;
                    continue;
                }
                if (!PA_STREAM_IS_GOOD(s)) break;
                if (s == PA_STREAM_READY) melden(true);
                lesen(strom.get());
            }
        }
        if (!ende_) melden(false);
        if (strom) pa_stream_disconnect(strom.get());
        pa_context_disconnect(kontext.get());
    }

    bool ersatz_noetig(pa_context* kontext) const {
        return !quelle_.empty() && !ersetzt_ && pa_context_errno(kontext) == PA_ERR_NOENTITY;
    }

    StromGriff strom_oeffnen(pa_context* kontext) {
        const pa_sample_spec art{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate_), 1};
        StromGriff s(pa_stream_new(kontext, "Aufnahme", &art, nullptr));
        if (!s) return nullptr;
        pa_buffer_attr puffer{};
        puffer.maxlength = static_cast<std::uint32_t>(-1);
        puffer.tlength = puffer.prebuf = puffer.minreq = static_cast<std::uint32_t>(-1);
        puffer.fragsize = static_cast<std::uint32_t>(rate_ * BLOCK_SEKUNDEN) * sizeof(float);
        const char* geraet = quelle_.empty() || ersetzt_ ? nullptr : quelle_.c_str();
        if (pa_stream_connect_record(s.get(), geraet, &puffer, PA_STREAM_ADJUST_LATENCY) < 0) return nullptr;
        return s;
    }

    void lesen(pa_stream* s) {
        while (pa_stream_readable_size(s) > 0) {
            const void* daten = nullptr;
            std::size_t laenge = 0;
            if (pa_stream_peek(s, &daten, &laenge) < 0 || laenge == 0) return;
            if (daten) block(static_cast<const float*>(daten), laenge / sizeof(float));
            pa_stream_drop(s);
        }
    }

    void block(const float* proben, std::size_t n) {
        {
            std::lock_guard lock(block_riegel_);
            if (pausiert_ || abgebrochen_) return;
            if (kodierer_ && !kodierer_->hinein(proben, n)) {
                // The file cannot take more (a full disk): the recording stops growing here.
                abbrechen_gemeldet();
                return;
            }
            proben_ += static_cast<std::int64_t>(n);
        }
        Messung b;
        for (std::size_t i = 0; i < n; ++i) {
            b.quadrate += static_cast<double>(proben[i]) * proben[i];
            b.spitze = std::max(b.spitze, static_cast<double>(std::fabs(proben[i])));
        }
        b.anzahl = n;
        std::lock_guard lock(mess_riegel_);
        jetzt_.quadrate += b.quadrate;
        jetzt_.spitze = std::max(jetzt_.spitze, b.spitze);
        jetzt_.anzahl += n;
        letzter_block_ = b;
    }

    void abbrechen_gemeldet() {
        std::function<void()> melden;
        {
            std::lock_guard lock(abbruch_riegel_);
            abgebrochen_ = true;
            melden = std::move(abbruch_melden_);
        }
        if (melden) melden();
    }

    void aufnahme_beenden() {
        if (beendet_) return;
        if (faden_.joinable()) {
            ende_ = true;
            pa_mainloop_wakeup(schleife_.get());
            faden_.join();
        }
        if (kodierer_) {
            kodierer_->schliessen();
            const bool glatt = gestartet_ && kodierer_->glatt_ablegen(pfad_);
            // The plain file holds every sample taken in; else the fragments written are left.
            datei_sekunden_ = glatt ? kodierer_->genommen() : kodierer_->gesichert();
        }
        beendet_ = true;
    }

    const double rate_;
    const std::filesystem::path pfad_;
    const std::string quelle_;  // empty: the default input
    std::optional<Kodierer> kodierer_;  // none for a level meter
    SchleifenGriff schleife_;
    std::thread faden_;
    std::atomic<bool> ende_{false};
    std::atomic<bool> pausiert_{false};
    std::atomic<std::int64_t> proben_{0};
    bool gestartet_ = false;
    bool beendet_ = false;
    std::atomic<bool> ersetzt_{false};
    std::string startfehler_;  // written by the capture thread only before it answers or ends
    bool messen_ = false;
    std::atomic<bool> abgebrochen_{false};  // a write into the file failed
    std::mutex abbruch_riegel_;
    std::function<void()> abbruch_melden_;
    double datei_sekunden_ = 0.0;  // after the end: the audio in the file

    std::mutex block_riegel_;  // a block is taken in whole or, once paused, not at all
    mutable std::mutex mess_riegel_;
    Messung jetzt_;          // since the previous meter update
    Messung letzter_block_;  // the newest block
    double mittel_db_ = STILLE_DB;
    double spitze_db_ = STILLE_DB;
};

}  // namespace

AufnahmeFertig desktop::aufnahme_fertigen(const std::filesystem::path& pfad) { return fertigen(pfad); }

Pegelverlauf desktop::aufnahme_pegel(const std::filesystem::path& pfad) { return pegel_lesen(pfad); }

AufnahmeFertig desktop::aufnahme_ausschneiden(const std::filesystem::path& quelle, const std::filesystem::path& ziel,
                                              double von, double bis) {
    return ausschneiden(quelle, ziel, von, bis);
}

RecorderAntwort desktop::recorder_anlegen(const std::filesystem::path& pfad, const AufnahmeEinstellungen& e,
                                          const std::string& quelle) {
    if (e.format != AAC_CODE) return {nullptr, "nur MPEG-4 AAC wird aufgenommen"};
    if (e.kanaele != 1) return {nullptr, "nur Mono wird aufgenommen"};
    if (!(e.abtastrate >= 8000.0 && e.abtastrate <= 96000.0)) return {nullptr, "ungültige Abtastrate"};
    ffmpeg_still();
    try {
        return {std::make_unique<PulseRecorder>(pfad, e, quelle), {}};
    } catch (const std::exception& f) {
        return {nullptr, f.what()};
    }
}

RecorderAntwort desktop::pegelmesser_anlegen(const std::string& quelle, double abtastrate) {
    if (!(abtastrate >= 8000.0 && abtastrate <= 96000.0)) return {nullptr, "ungültige Abtastrate"};
    auto messer = std::make_unique<PulseRecorder>(abtastrate, quelle);
    messer->setMeteringEnabled(true);
    return {std::move(messer), {}};
}

namespace {

// One question to the sound server, answered within VERBINDUNG_GRENZE: the list of its inputs.
class Quellenfrage {
public:
    static Tonquellen ohne(std::string fehler) { return {{}, std::move(fehler), {}}; }

    Tonquellen fragen() {
        if (!schleife_ || !kontext_) return ohne("keine Verbindung zum Tonserver möglich (kein Speicher)");
        if (pa_context_connect(kontext_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return ohne(tonserver_fehler(pa_context_errno(kontext_.get()), false));
        const auto ende = std::chrono::steady_clock::now() + VERBINDUNG_GRENZE;
        OpGriff frage, server;
        bool verbunden = false;
        while (offen_ > 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::microseconds>(ende - std::chrono::steady_clock::now());
            if (rest.count() <= 0) return ohne("der Tonserver antwortet nicht innerhalb von zwei Sekunden");
            if (pa_mainloop_prepare(schleife_.get(), static_cast<int>(rest.count())) < 0 ||
                pa_mainloop_poll(schleife_.get()) < 0 || pa_mainloop_dispatch(schleife_.get()) < 0)
                break;
            const auto zustand = pa_context_get_state(kontext_.get());
            if (!PA_CONTEXT_IS_GOOD(zustand)) return ohne(tonserver_fehler(pa_context_errno(kontext_.get()), verbunden));
            if (zustand == PA_CONTEXT_READY && !frage) {
                verbunden = true;
                frage.reset(pa_context_get_source_info_list(kontext_.get(), &Quellenfrage::eine, this));
                server.reset(pa_context_get_server_info(kontext_.get(), &Quellenfrage::vorgabe, this));
                if (!frage || !server) return ohne(tonserver_fehler(pa_context_errno(kontext_.get()), true));
            }
        }
        pa_context_disconnect(kontext_.get());
        if (offen_ > 0) return ohne("Fehler des Tonservers");
        // Microphones first, in the server's order; the monitors of outputs behind them.
        std::stable_partition(liste_.begin(), liste_.end(), [](const Tonquelle& q) { return !q.monitor; });
        return {std::move(liste_), {}, std::move(standard_)};
    }

private:
    using OpGriff = CGriff<pa_operation, pa_operation_unref>;

    static void eine(pa_context*, const pa_source_info* info, int letzte, void* selbst) {
        auto* f = static_cast<Quellenfrage*>(selbst);
        if (letzte != 0) {
            --f->offen_;
            return;
        }
        if (!info || !info->name) return;
        f->liste_.push_back({info->name, info->description ? info->description : info->name,
                             info->monitor_of_sink != PA_INVALID_INDEX});
    }

    static void vorgabe(pa_context*, const pa_server_info* info, void* selbst) {
        auto* f = static_cast<Quellenfrage*>(selbst);
        if (info && info->default_source_name) f->standard_ = info->default_source_name;
        --f->offen_;
    }

    SchleifenGriff schleife_{pa_mainloop_new()};
    KontextGriff kontext_{schleife_ ? pa_context_new(pa_mainloop_get_api(schleife_.get()), "Orvane") : nullptr};
    std::vector<Tonquelle> liste_;
    std::string standard_;
    int offen_ = 2;  // the answers still awaited: the inputs and the server's defaults
};

}  // namespace

Tonquellen desktop::tonquellen() { return Quellenfrage().fragen(); }

}  // namespace orvane
