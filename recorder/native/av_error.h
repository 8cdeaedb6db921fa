// FFmpeg's error numbers as the engine's HRESULTs.
#pragma once

#include <cstdint>
#include <source_location>

namespace av_hresult {
// The file is not a media file the demuxers know.
inline constexpr int32_t UNSUPPORTED_BYTESTREAM_TYPE = static_cast<int32_t>(0xC00D36C4);
// The file holds no stream of the kind asked for.
inline constexpr int32_t INVALID_STREAM_NUMBER = static_cast<int32_t>(0xC00D36B3);
// No encoder or decoder for the format.
inline constexpr int32_t CODEC_NOT_FOUND = static_cast<int32_t>(0xC00D5212);
}  // namespace av_hresult

// A negative AVERROR as a negative HRESULT: system errors keep their errno, a few of FFmpeg's
// own map to their media equivalents, the rest is E_FAIL. Never MF_E_INVALID_FILE_FORMAT: that
// code is reserved for a file that opened but held no video data.
int32_t hresult_from_averror(int error);

// Raises the HRESULT of a negative FFmpeg result; answers the result otherwise.
int check_av(int result, std::source_location where = std::source_location::current());

// The engine writes no log: FFmpeg's own messages are switched off once per process.
void silence_libav_log();
