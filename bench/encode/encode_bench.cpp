// Encodes a raw 4:2:0 picture file through the conversion sink into a file, as a conversion
// does, and prints the seconds it took. bench/encode/run-encode-bench compares the figure
// with the ffmpeg command line doing the same job.
//
//   encode_bench FRAMES.yuv WIDTH HEIGHT FPS OUTPUT [ENCODER] [KBITS] [THREADS]
//
// THREADS is the encoder's thread count as MediaEncoder::Open takes it (0, the default: the
// program's default).
//
// FRAMES.yuv holds planar 4:2:0 pictures in Y, U, V order (ffmpeg's yuv420p); each is read
// into a media sample in the Y, V, U order of the graph and delivered to "Video In".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encode/conv_filter.h"
#include "encode/media_encoder.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s FRAMES.yuv WIDTH HEIGHT FPS OUTPUT [ENCODER] [KBITS] [THREADS]\n",
                     argv[0]);
        return 2;
    }
    const char* input = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), fps = std::atoi(argv[4]);
    const std::string output = argv[5];
    const char* codec = argc > 6 ? argv[6] : "libx264";
    const int kbits = argc > 7 ? std::atoi(argv[7]) : 1500;
    const int threads = argc > 8 ? std::atoi(argv[8]) : 0;
    if (w <= 0 || h <= 0 || fps <= 0) {
        std::fprintf(stderr, "encode_bench: bad picture size or rate\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);

    EncodingParams p;
    p.hasVideo = 1;
    p.width = w;
    p.height = h;
    p.frameRate = fps * 1000;
    p.videoBitRate = kbits * 1000;
    std::snprintf(p.videoCodecName, sizeof p.videoCodecName, "%s", codec);

    std::FILE* in = std::fopen(input, "rb");
    if (!in) {
        std::fprintf(stderr, "encode_bench: cannot open %s\n", input);
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();

    MediaEncoder enc;
    if (!enc.Open(output, p, threads)) {
        std::fprintf(stderr, "encode_bench: %s\n", enc.LastError().c_str());
        return 1;
    }
    ComPtr<CConvFilter> sink;
    if (FAILED(CConvFilter::Create(&sink))) return 1;
    sink->SetEncoder(&enc);
    sink->SetFrameDuration(1e10 / p.frameRate);
    sink->SetRange(0, INT64_MAX / 2);
    std::vector<ComPtr<IPin>> pins;
    sink->EnumPins(&pins);
    ComPtr<IMemInputPin> videoIn = QueryAs<IMemInputPin>(pins.at(1).get());

    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> alloc =
        MakeComObject<IMemAllocator, CMemAllocator>("bench", nullptr, &hr);
    const LONG ysize = w * h, csize = (w / 2) * (h / 2), size = ysize + 2 * csize;
    ALLOCATOR_PROPERTIES want{2, size, 1, 0}, got;
    alloc->SetProperties(&want, &got);
    alloc->Commit();

    int frames = 0;
    const REFERENCE_TIME period = 10000000 / fps;
    for (;;) {
        ComPtr<IMediaSample> s;
        if (FAILED(alloc->GetBuffer(s.put(), nullptr, nullptr, 0))) break;
        BYTE* b = nullptr;
        s->GetPointer(&b);
        // File order Y, U, V; sample order Y, V, U.
        if (std::fread(b, 1, size_t(ysize), in) != size_t(ysize) ||
            std::fread(b + ysize + csize, 1, size_t(csize), in) != size_t(csize) ||
            std::fread(b + ysize, 1, size_t(csize), in) != size_t(csize))
            break;
        s->SetActualDataLength(size);
        REFERENCE_TIME start = frames * period, stop = start + period;
        s->SetTime(&start, &stop);
        videoIn->Receive(s.get());
        ++frames;
    }
    std::fclose(in);
    pins.at(1)->EndOfStream();
    const long long written = enc.VideoFrames();
    const bool ok = enc.Close();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    alloc->Decommit();
    if (!ok) {
        std::fprintf(stderr, "encode_bench: %s\n", enc.LastError().c_str());
        return 1;
    }
    std::printf("%d frames in %.3f s (%.1f frames/s), %lld frames encoded\n", frames, secs,
                frames / secs, written);
    return 0;
}
