/*
 * Turns a picture into an image file in the snapshot folder. SaveSnapshot checks the picture and
 * the folder, reduces the stored type through SnapshotType, and encodes the whole file in memory
 * (Qt for BMP and JPEG, EncodeGif through FFmpeg for GIF). Only then does it create the first free
 * numbered name for the given second. TakeSnapshot feeds it a copy of the video renderer's latest
 * picture, so nothing touches the disk until encoding has succeeded.
 */
#include "preview/snapshot.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "preview/previewplayer.h"
#include "preview/videorenderer.h"

namespace zv::preview {

namespace {

// Numbered names tried within one second before giving up.
constexpr int kMaxNumber = 9999;
// Appended after the encoder's packet, which carries the whole file except this trailer byte.
constexpr char kGifTrailer = 0x3B;

// Deleters that free each FFmpeg object on every early return of EncodeGif; the free functions
// take the pointer's address, hence the local copy in each operator.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// FFmpeg's text for a negative error code; the zeroed buffer keeps the string terminated even if
// nothing is written into it.
QString AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The picture's bytes in the file format of `type`.
bool Encode(const QImage& image, const QString& type, QByteArray* bytes, QString* error) {
    if (type == QLatin1String("GIF")) return EncodeGif(image, bytes, error);
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    // GIF has already returned above, so every type other than JPEG is written as BMP;
    // SnapshotType has already reduced the type to one of the three.
    QImageWriter writer(&buffer, type == QLatin1String("JPEG") ? "jpeg" : "bmp");
    // Qt's BMP writer takes 24-bit pictures; an alpha channel means nothing in a snapshot.
    const QImage opaque = image.hasAlphaChannel() || image.format() == QImage::Format_Indexed8
                              ? image.convertToFormat(QImage::Format_RGB32)
                              : image;
    if (!writer.write(opaque)) {
        *error = QStringLiteral("cannot encode the picture: ") + writer.errorString();
        return false;
    }
    return true;
}

}  // namespace

QString SnapshotType(const QString& storedType) {
    for (const char* type : kSnapshotTypes)
        if (storedType == QLatin1String(type)) return QLatin1String(type);
    return QStringLiteral("BMP");
}

QString SnapshotPath(const QString& folder, const QString& type, const QDateTime& now, int n) {
    QString name = now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    // The first name is the bare time stamp; for example, n = 3 with type GIF yields "<time>
    // (3).GIF".
    if (n > 1) name += QStringLiteral(" (%1)").arg(n);
    name += QLatin1Char('.') + type;
    return QDir(folder).filePath(name);
}

bool EncodeGif(const QImage& image, QByteArray* file, QString* error) {
    if (image.isNull()) {
        *error = QStringLiteral("no picture");
        return false;
    }
    // 256 colours: the picture's own when it has no more, else a dithered colour cube.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8);
    const QList<QRgb> colours = indexed.colorTable();
    // A conversion that yields no colour table cannot be written as palette indices below, so it
    // ends here.
    if (indexed.isNull() || colours.isEmpty()) {
        *error = QStringLiteral("cannot reduce the picture to 256 colours");
        return false;
    }

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (!codec) {
        *error = QStringLiteral("no gif encoder");
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    ctx->width = indexed.width();
    ctx->height = indexed.height();
    // PAL8 matches the indexed picture's one byte per pixel plus a 256-entry palette in the
    // frame's second plane.
    ctx->pix_fmt = AV_PIX_FMT_PAL8;
    ctx->time_base = AVRational{1, 25};
    int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) {
        *error = QStringLiteral("cannot open the gif encoder: ") + AvError(rc);
        return false;
    }

    frame->format = AV_PIX_FMT_PAL8;
    frame->width = indexed.width();
    frame->height = indexed.height();
    rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) {
        *error = QStringLiteral("cannot allocate the picture: ") + AvError(rc);
        return false;
    }
    // Copied row by row because the frame's line size may be padded beyond the picture width,
    // while the source rows are read at exactly width bytes.
    for (int y = 0; y < indexed.height(); ++y)
        std::memcpy(frame->data[0] + y * frame->linesize[0], indexed.constScanLine(y),
                    size_t(indexed.width()));
    // The palette as the encoder reads it (native 0xAARRGGBB, like QRgb); every entry opaque,
    // since a transparent entry would make the encoder cut holes into the picture.
    auto* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
    // Slots past the picture's own table are filled with opaque black, so all 256 entries are
    // defined.
    for (int i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i < colours.size() ? (colours[i] & 0x00FFFFFFu) : 0u);

    rc = avcodec_send_frame(ctx.get(), frame.get());
    // Sending null after the one frame drains the encoder, so its single packet can be received at
    // once instead of being held back.
    if (rc >= 0) rc = avcodec_send_frame(ctx.get(), nullptr);
    if (rc >= 0) rc = avcodec_receive_packet(ctx.get(), packet.get());
    if (rc < 0) {
        *error = QStringLiteral("cannot encode the picture: ") + AvError(rc);
        return false;
    }
    // The encoder's packet is the whole file but its trailer.
    if (packet->size < 6 || std::memcmp(packet->data, "GIF", 3) != 0) {
        *error = QStringLiteral("the gif encoder gave no file header");
        return false;
    }
    // The output holds only this file, whatever the array held before.
    file->clear();
    file->append(reinterpret_cast<const char*>(packet->data), packet->size);
    file->append(kGifTrailer);
    return true;
}

SnapshotResult SaveSnapshot(const QImage& image, const QString& folder, const QString& imageType,
                            QDateTime now) {
    SnapshotResult result;
    if (image.isNull()) {
        result.error = QStringLiteral("no picture is shown");
        return result;
    }
    // A missing folder is refused here and never created.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        result.error = QStringLiteral("the snapshot folder does not exist: ") + folder;
        return result;
    }
    const QString type = SnapshotType(imageType);
    QByteArray bytes;
    // Encoding comes before any file is created, so a failed encode leaves nothing on disk.
    if (!Encode(image, type, &bytes, &result.error)) return result;

    // Created only when no file of that name exists, so an earlier snapshot of the same second
    // is never replaced, even by another program writing into the folder at the same moment.
    for (int n = 1; n <= kMaxNumber; ++n) {
        const QString path = SnapshotPath(folder, type, now, n);
        QFile file(path);
        // NewOnly fails when the name is taken; only then is the next number tried, while any
        // other failure to open ends the attempt with its reason.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path)) continue;
            result.error =
                QStringLiteral("cannot create ") + path + QStringLiteral(": ") + file.errorString();
            return result;
        }
        // A short write or a failed flush removes the partly written file, so no broken snapshot
        // stays under that name.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            result.error =
                QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
            file.close();
            file.remove();
            return result;
        }
        file.close();
        result.path = path;
        return result;
    }
    // Reached only when every name from 1 to kMaxNumber for this second already exists.
    result.error = QStringLiteral("too many snapshots within one second");
    return result;
}

SnapshotResult TakeSnapshot(const PreviewPlayer& player, const QString& folder,
                            const QString& imageType) {
    QImage image;
    // Without a graph, or before the renderer holds a picture, the image stays null and
    // SaveSnapshot answers that no picture is shown.
    CVideoRenderer* renderer = player.HasGraph() ? player.VideoRenderer() : nullptr;
    if (!renderer || FAILED(renderer->GetCurrentImage(&image))) image = QImage();
    return SaveSnapshot(image, folder, imageType, QDateTime::currentDateTime());
}

}  // namespace zv::preview
