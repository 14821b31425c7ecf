#include "demux/mpegsplitter.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <thread>

#include "dvd/unreadable.h"
#include "media/log.h"
#include "media/registry.h"

namespace {

// The title record every splitter of the process parses with.
std::mutex g_titleLock;
MyDVDTitleInfo g_titleInfo{};

constexpr const wchar_t* kPinNames[CMpegSplitterFile::kStreamKinds] = {L"Video", L"Audio",
                                                                       L"Subtitle"};
constexpr REFERENCE_TIME kMaxTime = std::numeric_limits<REFERENCE_TIME>::max();
// How far past the range end reading goes on for a stream that has not reached it yet (a
// sound track that ends before the pictures).
constexpr REFERENCE_TIME kRangeEndSlack = 5 * UNITS;
// A stamp further than this from the previous one of its stream, and not confirmed by the
// next, is taken for a damaged header (the pins fold real jumps of this size).
constexpr REFERENCE_TIME kMaxStampJump = 5 * UNITS;
// Lost stretches closer than this are reported as one.
constexpr REFERENCE_TIME kLostMergeGap = UNITS / 2;

std::wstring Format(const wchar_t* fmt, ...) {
    wchar_t buf[256];
    va_list args;
    va_start(args, fmt);
    const int n = std::vswprintf(buf, std::size(buf), fmt, args);
    va_end(args);
    return n > 0 ? std::wstring(buf, size_t(n)) : std::wstring();
}

std::wstring BitRateText(double bps) {
    return bps > 20000000 ? Format(L"%.2f mbit/s", bps / 1000000)
                          : Format(L"%.1f kbit/s", bps / 1000);
}

}  // namespace

// ---- Output pin ---------------------------------------------------------------------------

CMpegSplitterOutputPin::CMpegSplitterOutputPin(std::vector<CMediaType> mts, LPCWSTR pName,
                                               CBaseSplitterFilter* pFilter, CCritSec* pLock,
                                               HRESULT* phr)
    : CBaseSplitterOutputPin(std::move(mts), pName, pFilter, pLock, phr) {
    auto types = MediaTypes();
    if (!types.empty()) m_mt = types.front();
}

HRESULT CMpegSplitterOutputPin::QueuePacket(std::unique_ptr<Packet> p) {
    if (p) {
        std::lock_guard lock(m_csPin);
        if (p->rtStart != INVALID_TIME) {
            // A time-stamp jump beyond the allowed shift (a discontinuity of the source) is
            // folded into the offset: the packet after the jump keeps the previous start time.
            const REFERENCE_TIME rt = p->rtStart + m_rtOffset;
            if (m_rtPrev != INVALID_TIME) {
                const REFERENCE_TIME diff = rt - m_rtPrev;
                if ((diff < 0 ? -diff : diff) > m_rtMaxShift) m_rtOffset += m_rtPrev - rt;
            }
            p->rtStart += m_rtOffset;
            p->rtStop += m_rtOffset;
            m_rtPrev = p->rtStart;
        }
        if (p->pmt && !(*p->pmt == m_mt)) m_mt = *p->pmt;
    }
    // DVD stream types go out as they are.
    return CBaseSplitterOutputPin::QueuePacket(std::move(p));
}

HRESULT CMpegSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                  double dRate) {
    {
        std::lock_guard lock(m_csPin);
        m_rtPrev = INVALID_TIME;
        m_rtOffset = 0;
    }
    return CBaseSplitterOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CMpegSplitterOutputPin::DeliverEndFlush() {
    // No partial packets are kept for DVD stream types; nothing else to reset.
    return CBaseSplitterOutputPin::DeliverEndFlush();
}

// ---- Filter -----------------------------------------------------------------------------------

HRESULT CreateMpegSplitter(IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> filter;
    try {
        filter = MakeComObject<IBaseFilter, CMpegSplitterFilter>(&hr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!filter) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppFilter = filter.detach();
    return S_OK;
}

HRESULT RegisterDemuxFilters() {
    return RegisterFilterClass(
        CLSID_MpegSplitter, L"MPEG Splitter",
        [](HRESULT* phr) {
            ComPtr<IBaseFilter> f;
            const HRESULT hr = CreateMpegSplitter(f.put());
            if (FAILED(hr) && phr) *phr = hr;
            return f;
        },
        MERIT_DO_NOT_USE);
}

CMpegSplitterFilter::CMpegSplitterFilter(HRESULT* phr)
    : CBaseSplitterFilter("CMpegSplitterFilter", nullptr, phr, CLSID_MpegSplitter) {
    std::lock_guard lock(g_titleLock);
    std::memset(&g_titleInfo, 0, sizeof(g_titleInfo));
}

CMpegSplitterFilter::~CMpegSplitterFilter() {
    StopDemuxThread();
}

HRESULT CMpegSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IAMStreamSelect::iid) return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
    if (riid == IMyMpegSplitter::iid) return GetInterface(static_cast<IMyMpegSplitter*>(this), ppv);
    return CBaseSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpegSplitterFilter::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    *pDuration = m_rtRangeLength;
    return S_OK;
}

// ---- IMyMpegSplitter ----------------------------------------------------------------------

HRESULT CMpegSplitterFilter::SetTitleInfo(const MyDVDTitleInfo* pInfo) {
    if (!pInfo) return E_POINTER;
    std::lock_guard lock(g_titleLock);
    std::memcpy(&g_titleInfo, pInfo, sizeof(g_titleInfo));
    return S_OK;
}

const char* LostReasonText(LONG reason) {
    switch (reason) {
        case kLostUnreadable:
            return "unreadable sectors";
        case kLostGaveUp:
            return "unreadable sectors, the rest of the title was given up";
        default:
            return "damaged data";
    }
}

HRESULT CMpegSplitterFilter::GetLostRange(LONG index, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          LONG* reason) {
    if (!start || !stop || !reason) return E_POINTER;
    std::lock_guard lock(m_csLost);
    if (index < 0 || size_t(index) >= m_lost.size()) return S_FALSE;
    *start = m_lost[size_t(index)].start;
    *stop = m_lost[size_t(index)].stop;
    *reason = m_lost[size_t(index)].reason;
    return S_OK;
}

HRESULT CMpegSplitterFilter::SetTimeRange(int64_t startMs, int64_t lengthMs, int64_t durationMs) {
    m_rtRangeStart = startMs * MILLISECONDS;
    m_rtRangeLength = lengthMs * MILLISECONDS;
    m_rtRangeDuration = durationMs * MILLISECONDS;
    return S_OK;
}

HRESULT CMpegSplitterFilter::AddTrackPin(LONG index, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    CAutoLock lock(&m_csFilter);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_pFile) return VFW_E_NOT_CONNECTED;
    if (index < 0) return E_INVALIDARG;
    DWORD track = 0;
    CMediaType mt;
    bool subpictures = false;
    {
        auto streamLock = m_pFile->StreamLock();
        size_t i = size_t(index);
        for (int kind = 0; kind < CMpegSplitterFile::kStreamKinds; ++kind) {
            const auto& list = m_pFile->m_streams[kind];
            if (i >= list.size()) {
                i -= list.size();
                continue;
            }
            if (kind != CMpegSplitterFile::audio && kind != CMpegSplitterFile::subpic)
                return E_INVALIDARG;
            // The subpicture list's "No subtitles" entry carries nothing.
            if (kind == CMpegSplitterFile::subpic && list[i].pid == 1) return E_INVALIDARG;
            track = list[i].GetTrackNumber();
            mt = list[i].mt;
            subpictures = kind == CMpegSplitterFile::subpic;
            break;
        }
    }
    if (!track) return E_INVALIDARG;
    if (CBaseSplitterOutputPin* on = FindStreamPin(track)) {
        // The kind's pin may give its stream up while it feeds nothing (subpictures not drawn).
        if (m_trackPins.count(on) || on->IsConnected()) return E_INVALIDARG;
        CAutoLock mapLock(&m_csPinMap);
        m_pPinMap.erase(track);
    }
    int kindPins = 0;
    for (const auto& pin : m_pOutputs)
        if (const auto types = pin->MediaTypes();
            !types.empty() && (types.front().majortype == MEDIATYPE_Audio) == !subpictures &&
            (types.front().subtype == MEDIASUBTYPE_DVD_SUBPICTURE) == subpictures)
            ++kindPins;
    const std::wstring name =
        (subpictures ? L"Subtitle " : L"Audio ") + std::to_wstring(kindPins + 1);
    HRESULT hr = S_OK;
    std::unique_ptr<CMpegSplitterOutputPin> pin;
    try {
        pin = std::make_unique<CMpegSplitterOutputPin>(std::vector<CMediaType>{mt}, name.c_str(),
                                                       this, &m_csFilter, &hr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    if (subpictures) pin->SetMaxShift(kMaxTime);
    CMpegSplitterOutputPin* raw = pin.get();
    if (FAILED(hr = AddStreamPin(track, std::move(pin)))) return hr;
    m_trackPins.insert(raw);
    *ppPin = raw;
    return S_OK;
}

// ---- Container steps ----------------------------------------------------------------------

HRESULT CMpegSplitterFilter::CreateStreamPins(IAsyncReader* pAsyncReader) {
    m_pFile.reset();
    m_trackPins.clear();

    MyDVDTitleInfo title;
    {
        std::lock_guard lock(g_titleLock);
        title = g_titleInfo;
    }

    HRESULT hr = S_OK;
    try {
        m_pFile = std::make_unique<CMpegSplitterFile>(pAsyncReader, hr, &title);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        m_pFile.reset();
        return hr;
    }

    m_rtNewStart = m_rtCurrent = 0;
    m_rtNewStop = m_rtStop = m_rtDuration = 0;

    // The source filter, which may say what it could not read. Not a counted reference: the
    // source lives as long as the connection (and a counted one would keep both alive).
    m_pUnreadable = nullptr;
    if (ComPtr<IPin> pin = QueryAs<IPin>(pAsyncReader)) {
        PIN_INFO pi;
        if (SUCCEEDED(pin->QueryPinInfo(&pi)) && pi.pFilter)
            m_pUnreadable = QueryAs<IUnreadableStretches>(pi.pFilter.get()).get();
    }

    {
        auto lock = m_pFile->StreamLock();
        for (int kind = 0; kind < CMpegSplitterFile::kStreamKinds; ++kind) {
            for (const auto& s : m_pFile->m_streams[kind]) {
                HRESULT hrPin = S_OK;
                auto pin = std::make_unique<CMpegSplitterOutputPin>(
                    std::vector<CMediaType>{s.mt}, kPinNames[kind], this, &m_csFilter, &hrPin);
                if (kind == CMpegSplitterFile::subpic) pin->SetMaxShift(kMaxTime);
                if (SUCCEEDED(AddStreamPin(s.GetTrackNumber(), std::move(pin)))) break;
            }
        }
    }

    // The chapters of the title record, when they describe these bytes: where each begins, and
    // when on the stream's clock. A chapter's time in the record is whole milliseconds of its
    // cells' playback times, each whole seconds and pictures; on an NTSC chain the pictures
    // counted are taken back from it and timed at 30000/1001 a second (a nominal 30 a second
    // would be 0.1 % short).
    m_chapterStarts.clear();
    {
        const bool ntsc = title.videoFormat == 0;
        int64_t pos = 0, ms = 0, frames = 0;
        for (int c = 0; c < std::clamp(title.chapterCount, 0, int(MYDVD_MAX_CHAPTERS)); ++c) {
            if (title.chapterSectors[c] <= 0) continue;
            const REFERENCE_TIME t = ntsc ? frames * 1001 * UNITS / 30000 : ms * MILLISECONDS;
            m_chapterStarts.push_back({pos, t});
            pos += int64_t(title.chapterSectors[c]) * MYDVD_SECTOR_SIZE;
            const int64_t chapterMs = std::max(0, title.chapterMs[c]);
            ms += chapterMs;
            frames += chapterMs / 1000 * 30 + (chapterMs % 1000 * 30 + 500) / 1001;
        }
        if (pos != m_pFile->GetLength()) m_chapterStarts.clear();
    }

    if (m_pFile->IsRandomAccess() && m_pFile->m_rate > 0) {
        const __int128 d = __int128(UNITS) * m_pFile->GetLength() / m_pFile->m_rate;
        const REFERENCE_TIME rt = d > kMaxTime ? kMaxTime : REFERENCE_TIME(d);
        m_rtDuration = m_rtNewStop = m_rtStop = rt;
    }

    return m_pOutputs.empty() ? E_FAIL : S_OK;
}

bool CMpegSplitterFilter::DemuxStart() {
    if (!m_pFile) return false;
    m_rtStartOffset = 0;
    // Only a range the caller gave ends delivery early. The duration computed from the byte
    // rate of the scanned start is an estimate: stopping at it could cut the title short.
    m_fStopAtRangeEnd = m_rtRangeLength != 0;
    if (m_rtRangeDuration != 0)
        m_rtDuration = m_rtRangeDuration.load();
    else
        m_rtRangeDuration = m_rtDuration.load();
    if (m_rtRangeLength == 0) m_rtRangeLength = m_rtDuration.load();
    return true;
}

void CMpegSplitterFilter::DemuxSeekTo(REFERENCE_TIME rt) {
    const int master = m_pFile->GetMasterStream();
    if (master < 0) return;
    DWORD masterTrack;
    {
        auto lock = m_pFile->StreamLock();
        masterTrack = m_pFile->m_streams[master].front().GetTrackNumber();
    }
    // Reading starts afresh: no unit read yet to follow on from.
    m_navsFollowed = m_pFile->NavPackCount();
    m_lastNav = CMpegSplitterFile::NavPack();
    m_pendingScr = INT64_MIN;

    if (m_pFile->IsStreaming()) {
        m_pFile->SeekTo(std::max<int64_t>(0, m_pFile->GetLength() - 102400));
        m_rtStartOffset = m_pFile->m_rtMin + m_pFile->FindNextTimestamp(masterTrack);
        m_rtStampBase = m_rtStartOffset;
        return;
    }

    if (rt <= UNITS || m_rtDuration <= 0) {
        m_pFile->SeekTo(0);
        m_rtStampBase = m_rtStartOffset ? m_rtStartOffset.load() : m_pFile->m_rtMin;
        return;
    }
    if (SeekByCells(rt)) return;
    SeekByTimeStamps(rt, masterTrack);
    m_rtStampBase = m_rtStartOffset ? m_rtStartOffset.load() : m_pFile->m_rtMin;
}

bool CMpegSplitterFilter::SeekByCells(REFERENCE_TIME rt) {
    using NavPack = CMpegSplitterFile::NavPack;
    CMpegSplitterFile& f = *m_pFile;
    constexpr int64_t kSector = MYDVD_SECTOR_SIZE;
    NavPack first;
    if (!f.ReadNavPack(0, first)) return false;
    // Interleaved units (angles taking turns) are left to the time stamps: the units of one
    // cell are not all its own there.
    auto plain = [](const NavPack& n) { return !n.interleaved; };
    // Title time 0 is the title's first stamp; its first unit begins `lead` after it.
    const REFERENCE_TIME lead = first.start - f.m_rtMin;

    // Reading starts a second early, at the unit presenting the aim: the chapter holding the
    // aim, its bytes and the time it begins at.
    const REFERENCE_TIME aim = rt - UNITS;
    int64_t begin = 0, end = f.GetLength();
    REFERENCE_TIME cellTime = lead;
    for (size_t k = 1; k < m_chapterStarts.size(); ++k) {
        if (m_chapterStarts[k].time + lead > aim) {
            end = m_chapterStarts[k].pos;
            break;
        }
        begin = m_chapterStarts[k].pos;
        cellTime = m_chapterStarts[k].time + lead;
    }
    NavPack cell;
    if (!f.NextNavPack(begin, end, cell) || !plain(cell)) return false;
    // A chapter whose clock runs on from the title's first stamp (every chapter of a title
    // that plays its cells in order) keeps the stamps' own time, which the chapter table
    // gives only to the millisecond.
    const REFERENCE_TIME sameClock = UNITS + cellTime / 500;
    if (std::abs(cell.start - f.m_rtMin - cellTime) <= sameClock) cellTime = cell.start - f.m_rtMin;

    // From cell to cell inside the chapter; each has one clock, and the next one begins
    // where it ends.
    NavPack at = cell;
    for (;;) {
        // The last unit of the cell that begins by the aim: units are searched by halves of
        // the bytes left, a unit belonging to the cell and beginning by the aim on its clock.
        const REFERENCE_TIME target = cell.start + (aim - cellTime);
        at = cell;
        int64_t hi = end;
        for (;;) {
            int64_t mid = at.pos + (hi - at.pos) / 2 / kSector * kSector;
            if (mid <= at.pos) mid = at.pos + kSector;
            if (mid >= hi) break;
            NavPack n;
            if (f.NextNavPack(mid, hi, n) && n.cell == cell.cell && n.start >= cell.start &&
                n.start <= target)
                at = n;
            else
                hi = mid;
        }
        if (!plain(at)) return false;
        if (target < at.end) break;
        // Past the unit's end: the cell ends there unless the next unit is still its own.
        NavPack next;
        if (!f.NextNavPack(at.pos + kSector, end, next)) break;  // the chapter ends
        if (!plain(next)) return false;
        if (next.cell == cell.cell && next.start >= cell.start) break;
        cellTime += at.end - cell.start;
        cell = next;
    }
    f.SeekTo(at.pos);
    m_rtStampBase = cell.start - cellTime;
    DebugLog("seek %lld: unit at %lld, cell %x, base %lld\n", static_cast<long long>(rt),
             static_cast<long long>(at.pos), unsigned(cell.cell),
             static_cast<long long>(m_rtStampBase));
    return true;
}

void CMpegSplitterFilter::SeekByTimeStamps(REFERENCE_TIME rt, DWORD masterTrack) {
    const REFERENCE_TIME duration = m_rtDuration;
    const int64_t len = m_pFile->GetLength();
    const int64_t seekpos = int64_t(double(rt) / double(duration) * double(len));
    // Aim a second early, and take the first packet of each delivered stream that starts
    // within half a second before that.
    const REFERENCE_TIME latest = rt - UNITS;
    const REFERENCE_TIME earliest = latest - UNITS / 2;
    int64_t best = std::numeric_limits<int64_t>::max();

    if (m_rtStartOffset == 0) {
        std::vector<DWORD> tracks;
        {
            auto lock = m_pFile->StreamLock();
            for (int kind : {CMpegSplitterFile::video, CMpegSplitterFile::audio})
                for (const auto& s : m_pFile->m_streams[kind]) {
                    CBaseSplitterOutputPin* pin = FindStreamPin(s.GetTrackNumber());
                    if (pin && pin->IsConnected()) tracks.push_back(s.GetTrackNumber());
                }
        }
        for (DWORD track : tracks) {
            m_pFile->SeekTo(seekpos);
            REFERENCE_TIME pdt = std::numeric_limits<REFERENCE_TIME>::min();
            for (int j = 0; j < 10; ++j) {
                const REFERENCE_TIME r = m_pFile->FindNextTimestamp(track);
                if (r < 0) break;
                REFERENCE_TIME dt = r - latest;
                if (dt > 0 && dt == pdt) dt = UNITS;
                if ((r >= earliest && r <= latest) || (pdt > 0 && dt < 0)) {
                    best = std::min(best, m_pFile->GetPos());
                    break;
                }
                m_pFile->SeekTo(m_pFile->GetPos() -
                                int64_t(double(dt) / double(duration) * double(len)));
                pdt = dt;
            }
        }
    }

    if (best == std::numeric_limits<int64_t>::max()) {
        // No packet close enough: go by the byte rate alone and let the time stamp found there
        // stand for the time aimed at.
        const REFERENCE_TIME target = rt - UNITS;
        m_pFile->SeekTo(int64_t(double(target) / double(duration) * double(len)));
        m_rtStartOffset = m_pFile->m_rtMin + m_pFile->FindNextTimestamp(masterTrack) - target;
    } else {
        m_pFile->SeekTo(best);
    }
}

void CMpegSplitterFilter::FollowCells() {
    const CMpegSplitterFile::NavPack& nav = m_pFile->LastNavPack();
    if (m_lastNav.pos >= 0 && nav.cell != m_lastNav.cell && !nav.interleaved &&
        !m_lastNav.interleaved) {
        // Another cell: the title's time goes on where the last unit ended. After damage the
        // units are no neighbours and the time between them stays, unless the clock went back.
        // Interleaved units (angles taking turns) keep their stamps.
        const REFERENCE_TIME jump = nav.start - m_lastNav.end;
        if (m_damageNotes == m_damageNotesAtNav || jump < 0) m_rtStampBase += jump;
    }
    m_lastNav = nav;
    m_damageNotesAtNav = m_damageNotes;
    m_navsFollowed = m_pFile->NavPackCount();
}

bool CMpegSplitterFilter::DemuxRun() {
    // The seek also sets the stamp base of the title's time line.
    if (m_rtRangeStart != 0) DemuxSeekTo(m_rtRangeStart);

    // Each picture and sound stream is read until its own packets reach the range end: a
    // multiplexer puts pictures ahead of the sound of the same time (by up to the video
    // buffer's delay, ISO/IEC 13818-1 2.4.2), and pictures out of display order, so the first
    // time stamp past the end is the end of neither. Only a range without such pins, or a
    // stream that has nothing left near the end, stops at the first stamp past it.
    m_rtRangeEnd = m_rtRangeStart + m_rtRangeLength;
    m_rangeEndPending.clear();
    for (CBaseSplitterOutputPin* pin : m_pActivePins)
        if (!pin->IsDiscontinuous()) m_rangeEndPending[pin] = 0;
    const bool perPin = !m_rangeEndPending.empty();
    // The time read so far, from the stamps that agree with their stream's time line.
    auto readTime = [&] {
        return m_rtReadTime == INVALID_TIME ? CurrentTime() - m_rtStart : m_rtReadTime;
    };
    auto rangeDone = [&] {
        if (!perPin) return readTime() >= m_rtRangeEnd;
        return m_rangeEndPending.empty() || readTime() >= m_rtRangeEnd + kRangeEndSlack;
    };

    {
        std::lock_guard lock(m_csLost);
        m_lost.clear();
    }
    m_damageOpen = false;
    m_rtLastGood = m_rtReadTime = INVALID_TIME;
    m_lastStamp.clear();
    m_suspectStamp.clear();
    m_masterTrack = 0;
    if (const int master = m_pFile->GetMasterStream(); master >= 0) {
        auto lock = m_pFile->StreamLock();
        for (const auto& s : m_pFile->m_streams[master])
            if (CBaseSplitterOutputPin* pin = FindStreamPin(s.GetTrackNumber());
                pin &&
                std::find(m_pActivePins.begin(), m_pActivePins.end(), pin) != m_pActivePins.end()) {
                m_masterTrack = s.GetTrackNumber();
                break;
            }
    }

    HRESULT hr = S_OK;
    bool dataEnded = false;
    int64_t skip = 2048;
    while (SUCCEEDED(hr) && !CommandWaiting()) {
        if (m_fStopAtRangeEnd && rangeDone()) break;

        hr = m_pFile->HasData(512000, 1);
        if (hr != S_OK) {
            if (FAILED(hr)) {
                dataEnded = hr == E_FAIL;
                break;
            }
            continue;
        }

        const int64_t pos = m_pFile->GetPos();
        hr = DemuxNextPacket();
        if (hr != S_FALSE) {
            skip = 2048;
        } else if (m_pFile->GetPos() != pos) {
            // Garbage was skipped: reading goes on at the next packet found.
        } else if (!m_pFile->IsStreaming()) {
            // Nothing at all can be read here (a damaged area, or a source that ends before
            // the length it reported): go on after it rather than retrying forever, in steps
            // that grow so that a long unreadable stretch is crossed quickly. A source that
            // gave up reports its shorter length.
            m_pFile->ShrinkToSource();
            NoteDamage(pos, std::min(pos + skip, m_pFile->GetLength()));
            m_pFile->SeekTo(pos + skip);
            skip = std::min<int64_t>(skip * 2, 4 << 20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    if (dataEnded) {
        // Damage up to the end of the data, or a source that gave up, costs the rest of the
        // range.
        const REFERENCE_TIME end =
            m_fStopAtRangeEnd ? m_rtRangeEnd : std::max<REFERENCE_TIME>(m_rtDuration, 0);
        LONG reason = -1;
        if (IUnreadableStretches* source = m_pUnreadable) {
            LONGLONG b = 0, e = 0;
            BOOL gaveUp = FALSE_;
            for (LONG i = 0; source->GetUnreadable(i, &b, &e, &gaveUp) == S_OK; ++i)
                if (gaveUp) reason = kLostGaveUp;
        }
        if (reason == kLostGaveUp && !m_damageOpen) {
            m_damageOpen = true;
            m_damageBegin = m_damageEnd = m_pFile->GetLength();
        }
        if (m_damageOpen) {
            const REFERENCE_TIME from = m_rtLastGood == INVALID_TIME ? 0 : m_rtLastGood;
            if (end > from) {
                CloseDamage(end);
                if (reason == kLostGaveUp) AddLostRange(from, end, kLostGaveUp);
            }
        }
    }
    m_damageOpen = false;
    return true;
}

void CMpegSplitterFilter::NoteDamage(int64_t begin, int64_t end) {
    if (end <= begin) return;
    ++m_damageNotes;
    if (!m_damageOpen) {
        m_damageOpen = true;
        m_damageBegin = begin;
    }
    m_damageEnd = std::max(m_damageEnd, end);
}

bool CMpegSplitterFilter::CheckStamp(const Packet& p) {
    if (p.rtStart == INVALID_TIME) return true;
    CBaseSplitterOutputPin* pin = FindStreamPin(p.TrackNumber);
    if (!pin || pin->IsDiscontinuous()) return true;
    auto last = m_lastStamp.find(p.TrackNumber);
    auto suspect = m_suspectStamp.find(p.TrackNumber);
    if (last != m_lastStamp.end() && std::abs(p.rtStart - last->second) > kMaxStampJump &&
        (suspect == m_suspectStamp.end() ||
         std::abs(p.rtStart - suspect->second) > kMaxStampJump)) {
        // Far from the stream's time line: a jump of the source (the next stamp will agree
        // with it) or a damaged header (the next one will not).
        m_suspectStamp[p.TrackNumber] = p.rtStart;
        return false;
    }
    if (suspect != m_suspectStamp.end()) {
        if (std::abs(p.rtStart - suspect->second) > kMaxStampJump)
            NoteDamage(m_pFile->GetPos() - 1, m_pFile->GetPos());  // it was damage
        m_suspectStamp.erase(suspect);
    }
    m_lastStamp[p.TrackNumber] = p.rtStart;
    if (m_rtReadTime == INVALID_TIME || p.rtStart > m_rtReadTime) m_rtReadTime = p.rtStart;
    if (p.TrackNumber != m_masterTrack) return true;
    if (m_damageOpen) CloseDamage(p.rtStart);
    if (m_rtLastGood == INVALID_TIME || p.rtStart > m_rtLastGood) m_rtLastGood = p.rtStart;
    return true;
}

void CMpegSplitterFilter::CloseDamage(REFERENCE_TIME stop) {
    if (!m_damageOpen) return;
    m_damageOpen = false;
    LONG reason = kLostDamagedData;
    if (IUnreadableStretches* source = m_pUnreadable) {
        LONGLONG b = 0, e = 0;
        BOOL gaveUp = FALSE_;
        for (LONG i = 0; source->GetUnreadable(i, &b, &e, &gaveUp) == S_OK; ++i)
            if (b < m_damageEnd && e > m_damageBegin) reason = kLostUnreadable;
    }
    REFERENCE_TIME start = m_rtLastGood;
    if (start == INVALID_TIME) {
        // Damage before the first readable packet: the title's time starts after it, so its
        // length is estimated from the byte rate.
        start = 0;
        if (m_pFile->m_rate > 0)
            stop = std::max(stop, REFERENCE_TIME(__int128(m_damageEnd - m_damageBegin) * UNITS /
                                                 m_pFile->m_rate));
    }
    AddLostRange(start, std::max(start, stop), reason);
}

void CMpegSplitterFilter::AddLostRange(REFERENCE_TIME start, REFERENCE_TIME stop, LONG reason) {
    DebugLog("lost %lld..%lld (%s)\n", static_cast<long long>(start), static_cast<long long>(stop),
             LostReasonText(reason));
    std::lock_guard lock(m_csLost);
    if (!m_lost.empty() && start <= m_lost.back().stop + kLostMergeGap &&
        stop >= m_lost.back().start - kLostMergeGap) {
        LostRange& l = m_lost.back();
        l.start = std::min(l.start, start);
        l.stop = std::max(l.stop, stop);
        l.reason = std::max(l.reason, reason);
        return;
    }
    m_lost.push_back({start, stop, reason});
}

HRESULT CMpegSplitterFilter::DemuxNextPacket() {
    std::unique_ptr<Packet> p;
    const int64_t scr = m_pFile->m_rtScr;
    const HRESULT hr = m_pFile->ReadNextPacket(
        m_rtStampBase, [this](DWORD track) { return FindStreamPin(track) != nullptr; }, p);
    if (m_pFile->NavPackCount() != m_navsFollowed) FollowCells();
    // The subpicture pin passes on how far the multiplex has been read: the last pack's clock
    // reference, once the pack's first packet (or the next pack) shows that no navigation
    // pack in it moves the stamp base any more.
    const bool newPack = m_pFile->m_rtScr != scr;
    if (m_pendingScr != INT64_MIN && (p || newPack)) {
        CBaseSplitterOutputPin::NoteReadTime(this, m_pendingScr - m_rtStampBase);
        m_pendingScr = INT64_MIN;
    }
    if (newPack) m_pendingScr = m_pFile->m_rtScr;
    if (m_pFile->GarbageEnd() > m_pFile->GarbageBegin())
        NoteDamage(m_pFile->GarbageBegin(), m_pFile->GarbageEnd());
    if (p) {
        // A stamp off the time line does not end the range (the pin folds its time).
        if (CheckStamp(*p)) NoteRangeEnd(*p);
        SendPacket(std::move(p));  // its result is not used: reading goes on regardless
    }
    return hr;
}

void CMpegSplitterFilter::NoteRangeEnd(const Packet& p) {
    if (p.rtStart == INVALID_TIME || m_rangeEndPending.empty()) return;
    auto it = m_rangeEndPending.find(FindStreamPin(p.TrackNumber));
    if (it == m_rangeEndPending.end()) return;
    if (p.rtStart < m_rtRangeEnd) {
        it->second = 0;
        return;
    }
    // Sound ends with its first packet past the end. Pictures need two stamped packets in a
    // row past it: the pictures shown before a reference picture follow it in the stream
    // (ISO/IEC 13818-2 6.1.1.11), so the first may still be followed by pictures in range.
    const bool pictures = it->first->CurrentMediaType().majortype == MEDIATYPE_Video;
    if (++it->second >= (pictures ? 2 : 1)) m_rangeEndPending.erase(it);
}

// ---- IAMStreamSelect ----------------------------------------------------------------------

HRESULT CMpegSplitterFilter::Count(DWORD* pcStreams) {
    if (!pcStreams) return E_POINTER;
    *pcStreams = 0;
    if (!m_pFile) return S_OK;
    auto lock = m_pFile->StreamLock();
    for (const auto& list : m_pFile->m_streams)
        *pcStreams += DWORD(list.size());
    return S_OK;
}

HRESULT CMpegSplitterFilter::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid,
                                  DWORD* pdwGroup, WCHAR** ppszName, IUnknown** ppObject,
                                  IUnknown** ppUnk) {
    if (lIndex < 0) return E_INVALIDARG;
    if (!m_pFile) return S_OK;
    auto lock = m_pFile->StreamLock();

    size_t i = size_t(lIndex);
    for (int kind = 0; kind < CMpegSplitterFile::kStreamKinds; ++kind) {
        const auto& list = m_pFile->m_streams[kind];
        if (i >= list.size()) {
            i -= list.size();
            continue;
        }
        const CMpegSplitterFile::MpegStream& s = list[i];
        const bool noSubtitles = kind == CMpegSplitterFile::subpic && s.pid == 1;

        if (ppmt) *ppmt = CreateMediaType(&s.mt);
        if (pdwFlags)
            *pdwFlags = FindStreamPin(s.GetTrackNumber())
                            ? AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE
                            : 0;
        if (plcid) *plcid = noSubtitles ? LCID(-1) : 0;
        if (pdwGroup) *pdwGroup = DWORD(kind);
        if (ppObject) *ppObject = nullptr;
        if (ppUnk) *ppUnk = nullptr;
        if (ppszName) {
            const std::wstring name = noSubtitles ? std::wstring(L"No subtitles") : StreamName(s);
            const size_t bytes = (name.size() + 1) * sizeof(WCHAR);
            *ppszName = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
            if (!*ppszName) return E_OUTOFMEMORY;
            std::memcpy(*ppszName, name.c_str(), bytes);
        }
        return S_OK;
    }
    return S_OK;  // past the end: nothing filled
}

HRESULT CMpegSplitterFilter::Enable(LONG lIndex, DWORD dwFlags) {
    if (!(dwFlags & AMSTREAMSELECTENABLE_ENABLE)) return E_NOTIMPL;
    if (lIndex < 0 || !m_pFile) return S_FALSE;

    DWORD from = 0, to = 0;
    CMediaType mt;
    {
        auto lock = m_pFile->StreamLock();
        size_t i = size_t(lIndex);
        int kind = 0;
        for (; kind < CMpegSplitterFile::kStreamKinds; ++kind) {
            const auto& list = m_pFile->m_streams[kind];
            if (i < list.size()) break;
            i -= list.size();
        }
        if (kind == CMpegSplitterFile::kStreamKinds) return S_FALSE;
        const auto& list = m_pFile->m_streams[kind];
        const auto& chosen = list[i];
        // The pin of the kind, not one added for a track of its own (AddTrackPin); a stream
        // that such a pin carries stays on it.
        auto kindPin = [&](const CMpegSplitterFile::MpegStream& s) {
            CBaseSplitterOutputPin* pin = FindStreamPin(s.GetTrackNumber());
            return pin && !m_trackPins.count(pin);
        };
        auto it = std::find_if(list.begin(), list.end(), kindPin);
        if (it == list.end()) return S_FALSE;
        if (FindStreamPin(chosen.GetTrackNumber()) && !kindPin(chosen)) return S_FALSE;
        from = it->GetTrackNumber();
        to = chosen.GetTrackNumber();
        mt = chosen.mt;
    }
    // The stream the pin carries already: nothing changes (a type sent with its next packet
    // would make the decoder start over in mid-stream, losing the sound it holds).
    if (from == to) return S_OK;
    HRESULT hr = RetargetStreamPin(from, to, &mt);
    return FAILED(hr) ? hr : S_OK;
}

// ---- Stream names -------------------------------------------------------------------------

std::wstring CMpegSplitterFilter::StreamName(const CMpegSplitterFile::MpegStream& s) {
    const CMediaType& mt = s.mt;
    const wchar_t* kind = mt.majortype == MEDIATYPE_Video   ? L"Video"
                          : mt.majortype == MEDIATYPE_Audio ? L"Audio"
                                                            : L"Subtitle";
    std::vector<std::wstring> items;

    if (mt.majortype == MEDIATYPE_Video) {
        if (mt.subtype == MEDIASUBTYPE_DVD_SUBPICTURE) {
            items.push_back(L"DVD Sub Picture");
        } else if (mt.formattype == FORMAT_VideoInfo) {
            items.push_back(L"MPEG");
        } else if (mt.formattype == FORMAT_MPEG2Video) {
            if (mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
                items.push_back(L"MPEG2");
            } else {
                const DWORD fcc = mt.subtype.Data1;
                items.push_back(Format(L"%lc%lc%lc%lc", wchar_t(fcc & 0xFF),
                                       wchar_t(fcc >> 8 & 0xFF), wchar_t(fcc >> 16 & 0xFF),
                                       wchar_t(fcc >> 24 & 0xFF)));
            }
            if (const auto* vi = mt.FormatAs<MPEG2VIDEOINFO>()) {
                static constexpr const wchar_t* kProfiles[] = {
                    L"Simple Profile", L"Main Profile", L"SNR Scalable Profile",
                    L"Spatially Scalable Profile", L"High Profile"};
                static constexpr const wchar_t* kLevels[] = {L"Low Level", L"Main Level",
                                                             L"High1440 Level", L"High Level"};
                if (vi->dwProfile >= 1 && vi->dwProfile <= 5)
                    items.push_back(kProfiles[vi->dwProfile - 1]);
                else if (vi->dwProfile)
                    items.push_back(Format(L"Profile %d", int(vi->dwProfile)));
                if (vi->dwLevel >= 1 && vi->dwLevel <= 4)
                    items.push_back(kLevels[vi->dwLevel - 1]);
                else if (vi->dwLevel)
                    items.push_back(Format(L"Level %d", int(vi->dwLevel)));
            }
        }
        if (const BITMAPINFOHEADER* bih = mt.VideoHeader()) {
            if (bih->biWidth && bih->biHeight)
                items.push_back(Format(L"%dx%d", int(bih->biWidth), int(std::abs(bih->biHeight))));
            // Frame period and bit rate sit at the same place in both picture headers.
            const auto* vih = mt.FormatAs<VIDEOINFOHEADER>();
            if (vih && vih->AvgTimePerFrame > 0)
                items.push_back(Format(L"%.3f fps", 10000000.0 / double(vih->AvgTimePerFrame)));
            if (vih && vih->dwBitRate) items.push_back(BitRateText(double(vih->dwBitRate)));
        }
    } else if (mt.majortype == MEDIATYPE_Audio) {
        if (const WAVEFORMATEX* wfe = mt.WaveFormat()) {
            if (mt.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
                items.push_back(L"DVD LPCM");
            } else {
                switch (wfe->wFormatTag) {
                    case WAVE_FORMAT_DTS:
                        items.push_back(L"DTS");
                        break;
                    case 0xF521:
                        items.push_back(L"PS2 PCM");
                        break;
                    case 0xF522:
                        items.push_back(L"PS2 ADPCM");
                        break;
                    case WAVE_FORMAT_DOLBY_AC3:
                        items.push_back(L"Dolby Digital");
                        break;
                    case WAVE_FORMAT_MPEG: {
                        int layer = 0;
                        if (const auto* f = mt.FormatAs<MPEG1WAVEFORMAT>())
                            layer = f->fwHeadLayer == 4 ? 3 : f->fwHeadLayer;
                        items.push_back(Format(L"MPEG1 - Layer %d", layer));
                        break;
                    }
                    case WAVE_FORMAT_MPEGLAYER3:
                        items.push_back(L"MP3");
                        break;
                    case WAVE_FORMAT_AAC:
                        items.push_back(L"AAC");
                        break;
                    default:
                        break;
                }
            }
            items.push_back(Format(L"%.1f kHz", wfe->nSamplesPerSec / 1000.0));
            items.push_back(Format(L"%d chn", int(wfe->nChannels)));
            if (wfe->wBitsPerSample) items.push_back(Format(L"%d bit", int(wfe->wBitsPerSample)));
            if (wfe->nAvgBytesPerSec) items.push_back(BitRateText(8.0 * wfe->nAvgBytesPerSec));
        }
    }

    std::wstring name = kind;
    for (size_t i = 0; i < items.size(); ++i)
        name += (i == 0 ? L" - " : L", ") + items[i];
    name += Format(L" (%04x,%02x,%02x)", unsigned(s.pid), unsigned(s.pesid), unsigned(s.ps1id));
    return name;
}
