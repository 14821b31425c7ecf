// Media type, subtype, format, time-format and class identifiers. Values are the public Windows
// ones, so that media types and format blocks built here compare equal to the documented ones.
#pragma once

#include "media/com.h"

// Subtypes built from a FOURCC or a WAVE format tag: XXXXXXXX-0000-0010-8000-00AA00389B71.
constexpr GUID FourccGuid(uint32_t fourcc) {
    // Starts from the shared base GUID with a zero first field, so only Data1 varies between the
    // subtypes built here.
    GUID g = MakeGuid("00000000-0000-0010-8000-00AA00389B71");
    // Data1 takes the whole 32-bit value. For example, FourccGuid(0x00000055) yields
    // 00000055-0000-0010-8000-00AA00389B71, and a 16-bit WAVE tag such as 0x2000 is zero-extended
    // to 00002000.
    g.Data1 = fourcc;
    return g;
}

// ---- Major types
inline constexpr GUID MEDIATYPE_Video = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
// Audio, Video, Text and ScriptCommand share the FourccGuid base, so each equals FourccGuid of its
// own first field. The other major types use unrelated bases and cannot be rebuilt that way.
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Text = MakeGuid("73747874-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("E436EB83-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIATYPE_Subtitle = MakeGuid("E487EB08-6B26-4BE9-9DD3-993434D313FD");
inline constexpr GUID MEDIATYPE_DVD_ENCRYPTED_PACK =
    MakeGuid("ED0B916A-044D-11D1-AA78-00C04FC31D60");
inline constexpr GUID MEDIATYPE_MPEG2_PES = MakeGuid("E06D8020-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIATYPE_ScriptCommand = MakeGuid("73636D64-0000-0010-8000-00AA00389B71");

// ---- Subtypes
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_YV12 = FourccGuid(0x32315659);  // 'YV12'
inline constexpr GUID MEDIASUBTYPE_I420 = FourccGuid(0x30323449);  // 'I420'
// RGB24 and RGB32 are not in the FourccGuid form, so comparing their Data1 with a FOURCC or a bit
// count never matches.
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
// Built from the same tag as WAVE_FORMAT_PCM below, so a subtype's Data1 can be compared with a
// format tag directly.
inline constexpr GUID MEDIASUBTYPE_PCM = FourccGuid(0x00000001);
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = MakeGuid("E436EB80-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = MakeGuid("E436EB81-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = MakeGuid("E436EB86-524F-11CE-9F53-0020AF0BA770");
// Its Data1 of 0x0050 equals WAVE_FORMAT_MPEG, just as MP3's 0x0055 equals WAVE_FORMAT_MPEGLAYER3.
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = FourccGuid(0x00000050);
inline constexpr GUID MEDIASUBTYPE_MP3 = FourccGuid(0x00000055);
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = MakeGuid("E06D8026-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = MakeGuid("E06D802B-DB46-11CF-B4D1-00805F6CBBEA");
// A different GUID from MEDIASUBTYPE_WAVE_DOLBY_AC3 below; a comparison against one of them never
// matches the other. DTS has the same split.
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = MakeGuid("E06D802C-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIASUBTYPE_DVD_SUBPICTURE =
    MakeGuid("E06D802D-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIASUBTYPE_DVD_LPCM_AUDIO =
    MakeGuid("E06D8032-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIASUBTYPE_DTS = MakeGuid("E06D8033-DB46-11CF-B4D1-00805F6CBBEA");
// Tag-built forms whose Data1 values equal WAVE_FORMAT_DOLBY_AC3 and WAVE_FORMAT_DTS.
inline constexpr GUID MEDIASUBTYPE_WAVE_DOLBY_AC3 = FourccGuid(0x00002000);
inline constexpr GUID MEDIASUBTYPE_WAVE_DTS = FourccGuid(0x00002001);
// Data1 of 0x00FF matches WAVE_FORMAT_AAC.
inline constexpr GUID MEDIASUBTYPE_AAC = FourccGuid(0x000000FF);

// ---- Format types
inline constexpr GUID FORMAT_None = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_MPEGVideo = MakeGuid("05589F82-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_MPEGStreams = MakeGuid("05589F83-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_MPEG2Video = MakeGuid("E06D80E3-DB46-11CF-B4D1-00805F6CBBEA");

// ---- Time formats
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
// The three time formats share every field except the low byte of Data1. TIME_FORMAT_NONE above is
// the null GUID, so an all-zero GUID reads as no time format.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("7B785574-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_BYTE = MakeGuid("7B785572-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_SAMPLE = MakeGuid("7B785573-8C82-11CF-BC0C-00AA00AC74F6");

// ---- Platform classes
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
inline constexpr CLSID CLSID_SystemClock = MakeGuid("E436EBB1-524F-11CE-9F53-0020AF0BA770");
inline constexpr CLSID CLSID_VideoMixingRenderer =
    MakeGuid("B87BEB7B-8D29-423F-AE4D-6582C10175AC");
inline constexpr CLSID CLSID_DSoundRender = MakeGuid("79376820-07D0-11CF-A24D-0020AFD79767");

// ---- WAVE format tags
inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr uint16_t WAVE_FORMAT_DOLBY_AC3 = 0x2000;
inline constexpr uint16_t WAVE_FORMAT_DTS = 0x2001;
inline constexpr uint16_t WAVE_FORMAT_AAC = 0x00FF;
// No subtype above has this value as its Data1.
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
