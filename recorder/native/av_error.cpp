/*
 * Turns negative FFmpeg results into HRESULTs, which check_av throws with the caller's source
 * location, and mutes the library's log.
 */
#include "av_error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

#include "hresult_error.h"

int32_t hresult_from_averror(int error) {
  switch (error) {
    case AVERROR_INVALIDDATA:
      return av_hresult::UNSUPPORTED_BYTESTREAM_TYPE;
    case AVERROR_STREAM_NOT_FOUND:
      return av_hresult::INVALID_STREAM_NUMBER;
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
      return av_hresult::CODEC_NOT_FOUND;
    // An errno such as -22 leaves the switch here and is passed on as 22.
    default:
      break;
  }
  // FFmpeg's own codes are four-character tags far beyond any errno.
  if (error < 0 && error > -4096) return hresult_from_errno(-error);
  // Tags without a case, such as AVERROR_EOF, end here, as does zero or positive input.
  return hresult::E_FAIL;
}

int check_av(int result, std::source_location where) {
  if (result < 0) throw hresult_error(hresult_from_averror(result), where);
  return result;
}

void silence_libav_log() {
  // Concurrent first callers wait until the process-wide level is set.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}
