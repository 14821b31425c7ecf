/*
 * Gives the decoder tests reference data that does not go through the graph. DiscPath and
 * TitleCount locate discs, and ExtractTitle copies one title's cells into a temporary VOB that is
 * deleted with its TitleFile. PesReader reads that file with libavformat and hands out raw PES
 * payloads in 100-ns units from the first time stamp. Each stream's media type is built from its
 * first parseable header, the way the splitter does. The ffprobe helpers run the external tool on
 * the same file to get expected frame counts, time stamps and durations.
 */
#include "titlesource.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "media/guids.h"

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace zv::test {

namespace {

// Reads MSB first from the bit position pos; bits past n bytes read as zero, so a truncated header
// yields zeros rather than an out-of-range read.
struct Bits {
    const uint8_t* p;
    size_t n, pos = 0;  // in bits
    uint32_t Get(int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i, ++pos) {
            const size_t byte = pos / 8;
            const uint32_t bit = byte < n ? (p[byte] >> (7 - pos % 8)) & 1 : 0;
            v = v << 1 | bit;
        }
        return v;
    }
    // Only advances pos; it may go past the end, after which Get returns zeros.
    void Skip(int k) { pos += size_t(k); }
};

// A zero extra leaves cbSize 0; a nonzero extra reserves that many bytes after WAVEFORMATEX for a
// larger format struct to fill.
CMediaType WaveType(const GUID& subtype, WORD tag, int channels, int rate, int bits, int avgBytes,
                    int blockAlign, size_t extra = 0) {
    CMediaType mt(MEDIATYPE_Audio);
    mt.subtype = subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX) + extra));
    w->wFormatTag = tag;
    w->nChannels = WORD(channels);
    w->nSamplesPerSec = DWORD(rate);
    w->wBitsPerSample = WORD(bits);
    w->nAvgBytesPerSec = DWORD(avgBytes);
    w->nBlockAlign = WORD(blockAlign);
    w->cbSize = WORD(extra);
    return mt;
}

struct DvdCloser {
    void operator()(dvd_reader_t* d) const { DVDClose(d); }
};
struct IfoCloser {
    void operator()(ifo_handle_t* i) const { ifoClose(i); }
};
struct FileCloser {
    void operator()(dvd_file_t* f) const { DVDCloseFile(f); }
};

}  // namespace

// Empty when ZV_DISCS_DIR is unset or empty, or when the named folder has no
// VIDEO_TS/VIDEO_TS.IFO, so callers can skip tests on an empty result.
std::string DiscPath(const std::string& name) {
    const char* dir = std::getenv("ZV_DISCS_DIR");
    if (!dir || !*dir) return {};
    const fs::path p = fs::path(dir) / name;
    return fs::exists(p / "VIDEO_TS" / "VIDEO_TS.IFO") ? p.string() : std::string();
}

// 0 on any open or parse failure, otherwise the number of titles in the title search pointer
// table.
int TitleCount(const std::string& disc) {
    std::unique_ptr<dvd_reader_t, DvdCloser> dvd(DVDOpen(disc.c_str()));
    if (!dvd) return 0;
    std::unique_ptr<ifo_handle_t, IfoCloser> vmg(ifoOpen(dvd.get(), 0));
    if (!vmg || !vmg->tt_srpt) return 0;
    return vmg->tt_srpt->nr_of_srpts;
}

// Emptying the source's path keeps the moved-from object's destructor from deleting the file.
TitleFile::TitleFile(TitleFile&& o) noexcept
    : path(std::exchange(o.path, {})),
      palette(o.palette),
      subpictureStreams(o.subpictureStreams),
      audioStreams(o.audioStreams) {}

// Removal errors are captured in ec and ignored, so a file that is already gone does not throw.
TitleFile::~TitleFile() {
    if (!path.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
    }
}

// Unlike TitleGraph::Build, title is 1-based here. Only the program chain of the title's first
// part is copied, cell by cell in playback order.
std::unique_ptr<TitleFile> ExtractTitle(const std::string& disc, int title) {
    std::unique_ptr<dvd_reader_t, DvdCloser> dvd(DVDOpen(disc.c_str()));
    if (!dvd) return nullptr;
    std::unique_ptr<ifo_handle_t, IfoCloser> vmg(ifoOpen(dvd.get(), 0));
    if (!vmg || !vmg->tt_srpt || title < 1 || title > vmg->tt_srpt->nr_of_srpts) return nullptr;
    const title_info_t& ti = vmg->tt_srpt->title[title - 1];
    std::unique_ptr<ifo_handle_t, IfoCloser> vts(ifoOpen(dvd.get(), ti.title_set_nr));
    if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) return nullptr;
    const int pgcn = vts->vts_ptt_srpt->title[ti.vts_ttn - 1].ptt[0].pgcn;
    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
    if (!pgc) return nullptr;

    auto tf = std::make_unique<TitleFile>();
    // pgc_t is a packed record: read the entries one by one, not through references.
    for (size_t i = 0; i < tf->palette.size(); ++i)
        tf->palette[i] = pgc->palette[i];
    tf->audioStreams = vts->vtsi_mat->nr_of_vts_audio_streams;
    tf->subpictureStreams = vts->vtsi_mat->nr_of_vts_subp_streams;

    std::unique_ptr<dvd_file_t, FileCloser> vob(
        DVDOpenFile(dvd.get(), ti.title_set_nr, DVD_READ_TITLE_VOBS));
    if (!vob) return nullptr;
    // One file per process and title: test cases run in parallel.
    const std::string name = "zv_title_" + std::to_string(getpid()) + "_" +
                             std::to_string(std::hash<std::string>{}(disc)) + "_t" +
                             std::to_string(title) + ".vob";
    const std::string path = (fs::path(testing::TempDir()) / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // path is set before any data is written, so every later failure return destroys tf and
    // removes the partial file; out is declared after tf, so it is closed first.
    tf->path = path;
    std::vector<unsigned char> buf(2048 * 64);
    for (int c = 0; c < pgc->nr_of_cells; ++c) {
        uint32_t sector = pgc->cell_playback[c].first_sector;
        const uint32_t last = pgc->cell_playback[c].last_sector;
        // Sectors are inclusive and 2048 bytes each, read 64 at a time: a cell from 100 to 230 has
        // 131 sectors, read as 64, 64 and 3.
        while (sector <= last) {
            const size_t count = std::min<size_t>(64, last - sector + 1);
            // A short read aborts the whole extraction instead of leaving a gap in the file.
            if (DVDReadBlocks(vob.get(), int(sector), count, buf.data()) != ssize_t(count))
                return nullptr;
            out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(count * 2048));
            sector += uint32_t(count);
        }
    }
    // Catches any failed write, since out is checked only once, after all cells.
    if (!out) return nullptr;
    return tf;
}

// Finds the first sequence header and builds the type the splitter would give: MPEG-2 when a
// sequence extension follows within 8 bytes, otherwise MPEG-1. mt is assigned even when false is
// returned for a zero size.
bool VideoTypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt) {
    size_t i = 0;
    while (i + 4 <= n && !(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB3))
        ++i;
    // Needs the 4-byte start code plus the 8 fixed header bytes read below.
    if (i + 12 > n) return false;
    const uint8_t* seq = p + i;
    Bits b{seq + 4, n - i - 4};
    int width = int(b.Get(12)), height = int(b.Get(12));
    const int aspect = int(b.Get(4)), rateCode = int(b.Get(4));
    int64_t bitrate = b.Get(18);
    b.Skip(1 + 10 + 1);
    // Each load-matrix flag is followed by a 64-byte matrix, which must be skipped to find where
    // the header ends.
    if (b.Get(1)) b.Skip(64 * 8);
    if (b.Get(1)) b.Skip(64 * 8);
    // Rounds up to a whole byte: end is the offset just past the sequence header, without the
    // extension.
    size_t end = i + 4 + (b.pos + 7) / 8;
    static const int64_t kTicks[9] = {0,      1126125, 1125000, 1080000, 900900,
                                      900000, 540000,  450450,  450000};
    // Rate codes outside 1 to 8 give a period of 0.
    int64_t ticks = rateCode >= 1 && rateCode <= 8 ? kTicks[rateCode] : 0;
    bool mpeg2 = false;
    int profile = 0, level = 0;
    for (size_t k = end; k + 4 <= n && k < end + 8; ++k) {
        if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1 && p[k + 3] == 0xB5) {
            mpeg2 = true;
            Bits e{p + k + 4, n - k - 4};
            e.Skip(4);
            e.Skip(1);
            profile = int(e.Get(3));
            level = int(e.Get(4));
            e.Skip(1 + 2);
            width |= int(e.Get(2)) << 12;
            height |= int(e.Get(2)) << 12;
            bitrate |= int64_t(e.Get(12)) << 18;
            e.Skip(1 + 8 + 1);
            const int fn = int(e.Get(2)), fd = int(e.Get(5));
            // Example: fn 1 and fd 0 double the ticks, halving the rate.
            ticks = ticks * (fn + 1) / (fd + 1);
            // seqLen then also covers the extension, up to the next start code or the end of the
            // data.
            end = k + 4;
            while (end + 3 <= n && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] == 1))
                ++end;
            break;
        }
    }
    // 10/27 turns a kTicks entry into 100-ns units: code 4 gives 900900 * 10 / 27 = 333666.
    const REFERENCE_TIME period = ticks * 10 / 27;
    const size_t seqLen = end - i;
    int ax = width, ay = height;
    if (mpeg2) {
        // Only MPEG-2 codes are display ratios; code 1, or any code that clamps to 5, keeps the
        // picture size, and MPEG-1 always keeps it.
        const int code = std::clamp(aspect, 1, 5);
        if (code == 2) ax = 4, ay = 3;
        if (code == 3) ax = 16, ay = 9;
        if (code == 4) ax = 221, ay = 100;
    }
    // Example: an MPEG-1 picture of 720x576 has gcd 144, giving 5:4.
    const int g = std::gcd(ax, ay);
    ax /= g;
    ay /= g;
    mt = CMediaType(MEDIATYPE_Video);
    if (mpeg2) {
        mt.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
        mt.formattype = FORMAT_MPEG2Video;
        auto* vi =
            reinterpret_cast<MPEG2VIDEOINFO*>(mt.AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(seqLen)));
        vi->hdr.AvgTimePerFrame = period;
        // The header's bit rate counts 400 bit/s units, with the extension supplying the upper
        // bits.
        vi->hdr.dwBitRate = DWORD(bitrate * 400);
        vi->hdr.dwPictAspectRatioX = DWORD(ax);
        vi->hdr.dwPictAspectRatioY = DWORD(ay);
        vi->hdr.bmiHeader.biSize = 40;
        vi->hdr.bmiHeader.biWidth = width;
        vi->hdr.bmiHeader.biHeight = height;
        vi->dwProfile = DWORD(profile);
        vi->dwLevel = DWORD(level);
        vi->cbSequenceHeader = DWORD(seqLen);
        std::memcpy(reinterpret_cast<BYTE*>(vi->dwSequenceHeader), seq, seqLen);
    } else {
        mt.subtype = MEDIASUBTYPE_MPEG1Payload;
        mt.formattype = FORMAT_VideoInfo;
        auto* vi =
            reinterpret_cast<MPEG1VIDEOINFO*>(mt.AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(seqLen)));
        vi->hdr.AvgTimePerFrame = period;
        vi->hdr.dwBitRate = DWORD(bitrate * 400);
        vi->hdr.bmiHeader.biSize = 40;
        vi->hdr.bmiHeader.biWidth = width;
        vi->hdr.bmiHeader.biHeight = height;
        vi->cbSequenceHeader = DWORD(seqLen);
        std::memcpy(vi->bSequenceHeader, seq, seqLen);
    }
    return width > 0 && height > 0;
}

// Requires 7 bytes from the sync word; the bit reader starts 4 bytes past it, skipping the sync
// and the two bytes after it.
bool Ac3TypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt) {
    size_t i = 0;
    while (i + 7 <= n && !(p[i] == 0x0B && p[i + 1] == 0x77))
        ++i;
    if (i + 7 > n) return false;
    Bits b{p + i + 4, n - i - 4};
    const int fscod = int(b.Get(2)), frmsizecod = int(b.Get(6)), bsid = int(b.Get(5));
    b.Skip(3);
    const int acmod = int(b.Get(3));
    // Optional 2-bit fields present only for some acmod values; they must be skipped so that lfe
    // is read from the right bit.
    if ((acmod & 1) && acmod != 1) b.Skip(2);
    if (acmod & 4) b.Skip(2);
    if (acmod == 2) b.Skip(2);
    const int lfe = int(b.Get(1));
    // Rejects values the tables below cannot index or that are outside the accepted range.
    if (bsid >= 17 || fscod == 3 || frmsizecod >= 48) return false;
    static const int kCh[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    static const int kRate[3] = {48000, 44100, 32000};
    static const int kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
    // frmsizecod / 2 picks the rate, clamped to the last entry: frmsizecod 28 gives 384 kbps,
    // 48000 bytes/s, and with 1536 samples at 48000 Hz a block align of 1536.
    const int avg = kKbps[std::min(frmsizecod / 2, 18)] * 1000 / 8;
    mt = WaveType(MEDIASUBTYPE_DOLBY_AC3, WAVE_FORMAT_DOLBY_AC3, kCh[acmod] + lfe, kRate[fscod], 0,
                  avg, avg * 1536 / kRate[fscod]);
    return true;
}

bool MpegAudioTypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt) {
    size_t i = 0;
    // Matches a sync of 0xFF followed by a byte whose upper four bits are set.
    while (i + 4 <= n && !(p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0))
        ++i;
    if (i + 4 > n) return false;
    Bits b{p + i, n - i};
    b.Skip(12);
    const int id = int(b.Get(1)), layerBits = int(b.Get(2));
    b.Skip(1);
    const int brIdx = int(b.Get(4)), srIdx = int(b.Get(2));
    b.Skip(2);
    const int mode = int(b.Get(2));
    // Reserved layer, bit rate index 15 and sample rate index 3 are rejected.
    if (layerBits == 0 || brIdx == 15 || srIdx == 3) return false;
    const int layer = 4 - layerBits;
    static const int kRate[3] = {44100, 48000, 32000};
    // An id bit of 0 halves the table rate, so index 1 gives 24000 instead of 48000.
    const int rate = id ? kRate[srIdx] : kRate[srIdx] / 2;
    const int channels = mode == 3 ? 1 : 2;
    if (layer == 3) {
        mt = WaveType(MEDIASUBTYPE_MP3, WAVE_FORMAT_MPEGLAYER3, channels, rate, 0, 0, 1);
    } else {
        // The extra bytes give room for the MPEG1WAVEFORMAT fields written next; layer and mode
        // are stored as single flag bits, e.g. layer 2 gives 2 and mode 3 gives 8.
        mt =
            WaveType(MEDIASUBTYPE_MPEG1AudioPayload, WAVE_FORMAT_MPEG, channels, rate, 0, 0, 1, 22);
        auto* m = mt.FormatAs<MPEG1WAVEFORMAT>();
        m->fwHeadLayer = WORD(1 << (layer - 1));
        m->fwHeadMode = WORD(1 << mode);
    }
    return true;
}

// Requires 10 bytes from the 4-byte sync; the fields read below are taken directly after it.
bool DtsTypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt) {
    size_t i = 0;
    while (i + 10 <= n &&
           !(p[i] == 0x7F && p[i + 1] == 0xFE && p[i + 2] == 0x80 && p[i + 3] == 0x01))
        ++i;
    if (i + 10 > n) return false;
    Bits b{p + i + 4, n - i - 4};
    b.Skip(1 + 5 + 1 + 7);
    const int fsize = int(b.Get(14));
    const int amode = int(b.Get(6)), sfreq = int(b.Get(4)), rate = int(b.Get(5));
    b.Skip(1 + 1 + 1 + 1 + 1 + 3 + 1 + 1);
    const int lff = int(b.Get(2));
    static const int kCh[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
    static const int kRate[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                  44100, 0,    0,     12000, 24000, 48000, 0,     0};
    // A zero table entry marks a sample rate code that is not accepted.
    if (kRate[sfreq] == 0) return false;
    (void)rate;
    // Channels are the amode entry plus one when the lff field is nonzero; the block align is
    // fsize + 1.
    mt = WaveType(MEDIASUBTYPE_DTS, WAVE_FORMAT_DTS, kCh[amode & 15] + (lff ? 1 : 0), kRate[sfreq],
                  0, 0, fsize + 1);
    return true;
}

// Example: 2 channels of 16 bits give a block of 8 and 8 * 48000 / 2 = 192000 bytes/s at 48000 Hz.
CMediaType LpcmType(int channels, int rate, int bits) {
    const int block = channels * 2 * bits / 8;
    return WaveType(MEDIASUBTYPE_DVD_LPCM_AUDIO, WAVE_FORMAT_PCM, channels, rate, bits,
                    block * rate / 2, block);
}

CMediaType SubpictureType() {
    CMediaType mt(MEDIATYPE_Video);
    mt.subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
    mt.formattype = FORMAT_None;
    return mt;
}

// On an open failure fmt_ stays null and pkt_ is never allocated, so Next returns nullopt at once.
PesReader::PesReader(const std::string& path) {
    if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) {
        fmt_ = nullptr;
        return;
    }
    // Raw PES payloads with their own time stamps, as the splitter delivers them.
    fmt_->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    pkt_ = av_packet_alloc();
}

PesReader::~PesReader() {
    av_packet_free(&pkt_);
    if (fmt_) avformat_close_input(&fmt_);
}

const CMediaType* PesReader::TypeOf(StreamKind kind, int id) const {
    auto it = types_.find({int(kind), id});
    return it == types_.end() ? nullptr : &it->second;
}

// Returns the next packet of a recognised stream, skipping others. The first packet that yields a
// type for a (kind, id) key is marked newType; the type is kept in types_ for TypeOf.
std::optional<PesPacket> PesReader::Next() {
    while (fmt_ && av_read_frame(fmt_, pkt_) >= 0) {
        const AVStream* st = fmt_->streams[pkt_->stream_index];
        const int sid = st->id;
        PesPacket out;
        bool lpcm = false;
        // Video and MPEG audio are keyed by the low byte of the demuxer's stream id; private
        // substreams keep the id as given.
        if (sid >= 0x1E0 && sid <= 0x1EF) {
            out.kind = StreamKind::Video;
            out.id = sid & 0xFF;
        } else if (sid >= 0x1C0 && sid <= 0x1DF) {
            out.kind = StreamKind::Audio;
            out.id = sid & 0xFF;
        } else if (sid >= 0x80 && sid <= 0x8F) {
            out.kind = StreamKind::Audio;
            out.id = sid;
        } else if (sid >= 0xA0 && sid <= 0xA7) {
            out.kind = StreamKind::Audio;
            out.id = sid;
            lpcm = true;
        } else if (sid >= 0x20 && sid <= 0x3F) {
            out.kind = StreamKind::Subpicture;
            out.id = sid;
        } else {
            av_packet_unref(pkt_);
            continue;
        }
        const uint8_t* data = pkt_->data;
        size_t size = size_t(pkt_->size);
        const auto key = std::make_pair(int(out.kind), out.id);
        if (lpcm) {
            // The demuxer leaves the 3-byte LPCM header in place; the splitter removes it.
            if (size < 3) {
                av_packet_unref(pkt_);
                continue;
            }
            if (!types_.count(key)) {
                static const int kRates[4] = {48000, 96000, 44100, 32000};
                // Example: data[1] with quant 1, freq 0 and low bits 1 gives 2 channels of 20 bits
                // at 48000 Hz.
                const int quant = data[1] >> 6, freq = (data[1] >> 4) & 3, ch = (data[1] & 7) + 1;
                types_[key] = LpcmType(ch, kRates[freq], 16 + 4 * quant);
                out.newType = true;
            }
            data += 3;
            size -= 3;
        } else if (!types_.count(key)) {
            CMediaType mt;
            bool ok = false;
            if (out.kind == StreamKind::Video)
                ok = VideoTypeFromPayload(data, size, mt);
            else if (out.kind == StreamKind::Subpicture)
                ok = true, mt = SubpictureType();
            else if (sid >= 0x88 && sid <= 0x8F)
                ok = DtsTypeFromPayload(data, size, mt);
            else if (sid >= 0x80 && sid <= 0x87)
                ok = Ac3TypeFromPayload(data, size, mt);
            else
                ok = MpegAudioTypeFromPayload(data, size, mt);
            if (!ok) {  // the splitter skips a stream until its header is recognised
                av_packet_unref(pkt_);
                continue;
            }
            types_[key] = mt;
            out.newType = true;
        }
        // base_ is taken from the first time stamp of any stream, so all streams share one origin;
        // 90 kHz becomes 100 ns, e.g. 3003 ticks give 333666. Packets without a time stamp leave
        // start untouched.
        if (pkt_->pts != AV_NOPTS_VALUE) {
            if (base_ == INT64_MIN) base_ = pkt_->pts;
            out.start = (pkt_->pts - base_) * 10000 / 90;
        }
        out.payload.assign(data, data + size);
        av_packet_unref(pkt_);
        return out;
    }
    return std::nullopt;
}

// Reads the whole file for one stream; the type is fetched after reading, so it is the one set
// from that stream's first recognised header.
std::vector<PesPacket> ReadStream(const std::string& path, StreamKind kind, int id,
                                  CMediaType* type, int64_t* base90k) {
    std::vector<PesPacket> v;
    PesReader r(path);
    while (auto p = r.Next())
        if (p->kind == kind && p->id == id) v.push_back(std::move(*p));
    if (type)
        if (const CMediaType* t = r.TypeOf(kind, id)) *type = *t;
    if (base90k) *base90k = r.Base90k();
    return v;
}

// Returns whatever the command wrote to stdout until end of file; an empty string if popen fails.
// The exit status is not checked.
std::string RunCapture(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

int FfprobeFrameCount(const std::string& path) {
    const std::string s = RunCapture(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
        path + "'");
    // -1 when ffprobe printed nothing; output that is not a number makes stoi throw.
    return s.empty() ? -1 : std::stoi(s);
}

std::vector<int64_t> FfprobeFramePts(const std::string& path) {
    std::vector<int64_t> v;
    std::istringstream in(RunCapture(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp -of "
        "csv=p=0 '" +
        path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        // Trailing commas and carriage returns are stripped so that stoll sees just the number.
        while (!line.empty() && (line.back() == ',' || line.back() == '\r'))
            line.pop_back();
        if (line.empty()) continue;
        // N/A frames are kept as INT64_MIN so the vector keeps one entry for each frame.
        v.push_back(line == "N/A" ? INT64_MIN : std::stoll(line));
    }
    return v;
}

REFERENCE_TIME FfprobeStreamDuration(const std::string& path, int streamId) {
    std::ostringstream cmd;
    // The stream is selected by its id in hex, e.g. 0x80 for the first AC-3 substream used by
    // PesReader.
    cmd << "ffprobe -v error -select_streams i:0x" << std::hex << streamId
        << " -show_entries packet=duration_time -of csv=p=0 '" << path << "'";
    std::istringstream in(RunCapture(cmd.str()));
    double total = 0;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A") total += std::stod(line);
    // Packet durations are summed in seconds and converted to 100-ns units; lines reading N/A add
    // nothing.
    return REFERENCE_TIME(total * 1e7);
}

}  // namespace zv::test
